#include "command.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "cli/text.h"

namespace tessera::dump {
namespace {

constexpr std::size_t kSmallestMaxFrame = 16;
constexpr std::size_t kLargestMaxFrame = 2'147'483'647;

Error usage(std::string message) { return Error{ErrorCode::DumpUsageError, std::move(message)}; }

std::optional<std::size_t> parseByteCount(std::string_view text) {
  std::size_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < kSmallestMaxFrame || value > kLargestMaxFrame) return std::nullopt;
  return value;
}

}  // namespace

Result<Request> parseDumpWords(std::span<const std::string> words) {
  DumpOptions options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (optionsEnded || !word.starts_with("-") || word == "-") {
      if (options.Url) {
        return usage("more than one URL: " + cli::quote(*options.Url) + " and " + cli::quote(word));
      }
      options.Url = std::string{word};
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-h" || word == "--help") return Request{ShowHelp{}};
    if (word == "--version") return Request{ShowVersion{}};
    if (word == "--json") {
      options.Json = true;
      continue;
    }

    // The options with a value: --name=value, or --name and the next word.
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    if (name != "--match" && name != "--framing" && name != "--max-frame") {
      return usage("unknown option " + cli::quote(name));
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      return usage("option " + cli::quote(name) + " needs a value");
    }

    if (name == "--match") {
      options.Match = std::string{value};
    } else if (name == "--framing") {
      if (value == "slip") {
        options.Framing = StreamFraming::Slip;
      } else if (value == "size") {
        options.Framing = StreamFraming::SizePrefix;
      } else {
        return usage(cli::quote(name) + " takes slip or size, not " + cli::quote(value));
      }
    } else {
      const std::optional<std::size_t> bytes = parseByteCount(value);
      if (!bytes) {
        return usage(cli::quote(name) + " takes a number of bytes from 16 to 2147483647, not " +
                     cli::quote(value));
      }
      options.MaxFrame = *bytes;
    }
  }
  return Request{std::move(options)};
}

std::string dumpHelpScreen() {
  return R"(tessera-dump - print every OSC packet that arrives, one line each

Usage: tessera-dump [options] [URL]

Without URL, reads standard input: one raw packet, or a stream of SLIP frames
when its first byte is 0xC0. With a URL, listens until interrupted:
  udp://:PORT         datagrams on every local address (udp://HOST:PORT binds
                      one address; an IPv6 address in brackets: udp://[::1]:PORT)
  tcp://:PORT         connections on TCP, several at once, each a stream of
                      frames (tcp://HOST:PORT binds one address)
osc.udp:// and osc.tcp:// are accepted too.

Options:
  --json              one JSON object per packet instead of text lines
  --match PATTERN     print only the messages whose address the OSC address
                      pattern matches
  --framing FRAMING   how packets follow each other on a stream: slip, or size
                      (each after its size, 4 bytes big-endian); TCP reads
                      size unless told, standard input goes by its first byte
  --max-frame BYTES   the largest frame a stream may carry (default 1048576);
                      a TCP connection that sends a larger one is closed
  -h, --help          show this screen
  --version           show the version

Each line is written as soon as its packet is read. A malformed packet is one
line on standard error, with the reason and the sender, and the dump goes on.
Exit status: 0; 2 after a usage error, a failure to listen, or (reading
standard input) a malformed packet.
)";
}

std::string dumpVersionLine() { return std::string{"tessera-dump "} + TESSERA_VERSION + "\n"; }

}  // namespace tessera::dump
