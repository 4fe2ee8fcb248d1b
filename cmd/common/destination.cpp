/*
 * Turns a URL as a user types it into a protocol, a host and a port, or into a failure that quotes
 * the URL and says what is wrong with it. Both public readers call one parser and hand it a noun
 * for its messages and a flag that tells listening from sending, which loosens the rules for host
 * and port. The parser takes the text apart from the left, first the scheme, then the host, then
 * the colon and port, and stops at the first problem it meets.
 */
#include "common/destination.h"

#include <charconv>

#include "common/failures.h"
#include "common/text.h"

namespace tessera::cli {
namespace {

struct Scheme {
  std::string_view Prefix;
  Transport Protocol;
};

constexpr Scheme kSchemes[] = {{"udp://", Transport::Udp},
                               {"tcp://", Transport::Tcp},
                               {"osc.udp://", Transport::Udp},
                               {"osc.tcp://", Transport::Tcp}};

// What a URL is for: sending to it, or listening at it (where the host may be empty and the port
// 0).
struct UrlUse {
  std::string_view Noun;
  bool Listening;
};

Error invalidUrl(const UrlUse& use, std::string_view url, std::string_view problem) {
  return failure(Failure::InvalidDestination, {use.Noun, quote(url), problem});
}

Result<Destination> parseUrl(std::string_view url, const UrlUse& use) {
  const auto invalid = [&use](std::string_view whole, std::string_view problem) {
    return invalidUrl(use, whole, problem);
  };
  Destination destination;
  std::string_view rest;
  bool known = false;
  for (const Scheme& scheme : kSchemes) {
    if (url.starts_with(scheme.Prefix)) {
      destination.Protocol = scheme.Protocol;
      rest = url.substr(scheme.Prefix.size());
      known = true;
      break;
    }
  }
  if (!known) {
    return invalid(url, use.Listening ? "is not a URL tessera-dump knows: write udp://:PORT, "
                                        "udp://HOST:PORT, tcp://:PORT or tcp://HOST:PORT"
                                      : "is not a URL tessera-send knows: write udp://HOST:PORT or "
                                        "tcp://HOST:PORT");
  }
  // Only one slash goes. From "h:9//" the text "h:9/" is left, and its port then fails to read as
  // a number.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::string_view form =
      destination.Protocol == Transport::Udp ? "udp://HOST:PORT" : "tcp://HOST:PORT";

  std::string_view host;
  std::string_view afterHost;
  // An IPv6 address holds colons itself, so the brackets are what separates it from the port:
  // "[::1]:9" gives the host "::1" and ":9" after it.
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return invalid(url, "has a [ without its ]");
    host = rest.substr(1, close - 1);
    afterHost = rest.substr(close + 1);
    if (host.empty()) return invalid(url, "has no address between [ and ]");
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    // Without a colon the whole rest is the host. The empty case is kept apart because substr
    // throws when it is given npos as its start.
    afterHost = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    if (host.empty() && !use.Listening) {
      return invalid(url, "has no host: write " + std::string{form});
    }
    // Looks past the host's own colon for a second one: "fe80::1:9" splits into "fe80" and "::1:9"
    // and is refused, since the port could not be told from the address.
    if (afterHost.substr(afterHost.empty() ? 0 : 1).find(':') != std::string_view::npos) {
      return invalid(url, "has an IPv6 address without brackets: write udp://[ADDRESS]:PORT");
    }
  }
  if (host.find_first_of("/?#@[] ") != std::string_view::npos) {
    return invalid(url, "has a host with a character no host name holds");
  }
  // Without brackets, what follows the host is either empty or begins with a colon, so the second
  // wording arises only after a bracket, as in "[::1]9".
  if (!afterHost.starts_with(':')) {
    return invalid(url, afterHost.empty() ? "has no port: write " + std::string{form}
                                          : "has something other than :PORT after its host");
  }
  const std::string_view port = afterHost.substr(1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes no sign or leading space for an unsigned value and stops at the first other
  // character, so the end is compared to refuse "80a". A number too big for unsigned fails here as
  // well.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size()) {
    return invalid(url, use.Listening ? "has a port that is not a number from 0 to 65535"
                                      : "has a port that is not a number from 1 to 65535");
  }
  // Has to come before the cast to 16 bits, which would turn 65537 into port 1.
  if ((value == 0 && !use.Listening) || value > 65535) {
    return invalid(url, use.Listening ? "has a port out of the range 0 to 65535"
                                      : "has a port out of the range 1 to 65535");
  }
  destination.Host = std::string{host};
  destination.Port = static_cast<std::uint16_t>(value);
  return destination;
}

}  // namespace

Result<Destination> parseDestination(std::string_view url) {
  return parseUrl(url, {"destination", false});
}

Result<Destination> parseListenAddress(std::string_view url) {
  return parseUrl(url, {"listening URL", true});
}

}  // namespace tessera::cli
