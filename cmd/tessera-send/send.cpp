#include "send.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "common/failures.h"
#include "common/process.h"
#include "common/text.h"
#include "tessera/decode.h"
#include "tessera/framing.h"

namespace tessera::send {
namespace {

Error usage(std::string message) { return cli::failure(cli::Failure::UsageError, {message}); }

std::string hexByte(std::uint8_t b) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {'0', 'x', kDigits[b >> 4], kDigits[b & 0xF]};
}

std::string packetsSent(std::size_t n) {
  if (n == 0) return "nothing sent";
  return std::to_string(n) + (n == 1 ? " packet sent" : " packets sent");
}

// Sends the packets that have passed their check, opening the destination for the first one.
class Sender {
 public:
  Sender(const SendRequest& request, Network& network) : request_(request), network_(network) {}

  Status send(std::span<const std::uint8_t> packet) {
    if (!link_) {
      net::SendOptions options;
      options.Broadcast = request_.Broadcast;
      options.Interface = request_.Interface;
      options.MulticastTtl = request_.Ttl.value_or(options.MulticastTtl);
      Result<std::unique_ptr<Link>> opened = network_.open(request_.To, options);
      if (!opened) return std::move(opened).error();
      link_ = std::move(opened).value();
    }
    Status sent = sendFramed(packet);
    if (!sent) {
      return Error{sent.code(), "cannot send packet " + std::to_string(sent_ + 1) + " to " +
                                    hostAndPort(request_.To) + ": " + sent.error().Message};
    }
    ++sent_;
    return success();
  }

  std::size_t sent() const { return sent_; }

 private:
  Status sendFramed(std::span<const std::uint8_t> packet) {
    if (request_.To.Protocol == Transport::Udp) return link_->send(packet);
    Result<Bytes> framed =
        request_.Framing == StreamFraming::Slip ? slipEncode(packet) : sizePrefixEncode(packet);
    if (!framed) return std::move(framed).error();
    return link_->send(framed.value());
  }

  const SendRequest& request_;
  Network& network_;
  std::unique_ptr<Link> link_;
  std::size_t sent_ = 0;
};

// The decoder's failure for a packet, after the words that say which packet it was.
Error notOsc(const Status& check, std::string_view which) {
  return Error{check.code(),
               std::string{which} + " is not an OSC packet: " + check.error().Message};
}

std::string packetName(std::size_t index) {
  return "packet " + std::to_string(index) + " on standard input";
}

using Chunk = std::array<std::uint8_t, 65536>;

// The rest of a raw packet: everything up to the end of input, within the bound.
Status readWhole(Input& input, Bytes& packet, Chunk& chunk) {
  for (;;) {
    Result<std::size_t> got = input.read(chunk);
    if (!got) return std::move(got).error();
    if (got.value() == 0) return success();
    if (got.value() > kMaxInputPacket - packet.size()) {
      return cli::failure(cli::Failure::InputPacketTooLarge, {std::to_string(kMaxInputPacket)});
    }
    packet.insert(packet.end(), chunk.begin(),
                  chunk.begin() + static_cast<std::ptrdiff_t>(got.value()));
  }
}

Status sendRaw(Input& input, Sender& sender, std::span<const std::uint8_t> first, Chunk& chunk) {
  Bytes packet(first.begin(), first.end());
  if (Status read = readWhole(input, packet, chunk); !read) return read;
  if (Status valid = checkPacket(packet); !valid) return notOsc(valid, "standard input");
  return sender.send(packet);
}

Status sendSlipFrames(Input& input, Sender& sender, std::span<const std::uint8_t> first,
                      Chunk& chunk) {
  SlipDecoder decoder(kMaxInputPacket);
  std::size_t index = 0;  // frames read, the good ones and the one that failed
  std::span<const std::uint8_t> pending = first;
  for (;;) {
    while (!pending.empty()) {
      Result<bool> step = decoder.next(pending);
      if (!step) {
        return Error{step.code(), packetName(index + 1) + ": " + step.error().Message};
      }
      if (!step.value()) break;
      ++index;
      // The packet's name is made only for a failure: the frames that pass cost no allocation.
      if (Status valid = checkPacket(decoder.frame()); !valid) {
        return notOsc(valid, packetName(index));
      }
      if (Status sent = sender.send(decoder.frame()); !sent) return sent;
    }
    Result<std::size_t> got = input.read(chunk);
    if (!got) return std::move(got).error();
    if (got.value() == 0) break;
    pending = std::span<const std::uint8_t>{chunk}.first(got.value());
  }
  if (Status finished = decoder.finish(); !finished) {
    return Error{finished.code(), packetName(index + 1) + ": " + finished.error().Message};
  }
  if (index == 0) {
    return cli::failure(cli::Failure::NoPacketOnInput, {"its SLIP frames are all empty"});
  }
  return success();
}

Status sendAll(Input& input, Sender& sender) {
  Chunk chunk;
  Result<std::size_t> got = input.read(chunk);
  if (!got) return std::move(got).error();
  // A read may give fewer bytes than are coming, but never none before the end.
  if (got.value() == 0) {
    return cli::failure(cli::Failure::NoPacketOnInput, {"it is empty"});
  }
  const std::span<const std::uint8_t> first =
      std::span<const std::uint8_t>{chunk}.first(got.value());
  switch (first.front()) {
    case '/':
    case '#':
      return sendRaw(input, sender, first, chunk);
    case kSlipEnd:
      return sendSlipFrames(input, sender, first, chunk);
    default:
      return cli::failure(cli::Failure::InputNotOsc, {hexByte(first.front())});
  }
}

}  // namespace

std::string helpText() {
  return R"(Usage: tessera-send [--broadcast] [--interface ADDRESS] [--ttl N]
                    [--framing size|slip] URL
       tessera-send --json [--keep-going] [--match PATTERN]
                    [--replay [--speed F] [--loop N] [--retime]] URL

Sends the OSC packets on standard input to URL, each only after the library's
decoder has found it a valid OSC message or bundle.

Standard input holds one packet (its first byte is / or #), or SLIP frames
(its first byte is 0xC0), each frame one packet, sent as it arrives:
  tessera --address /synth/freq --arg 440 --type f | tessera-send udp://127.0.0.1:57120
  for f in 440 550; do tessera --address /synth/freq --arg "$f" --type f --slip; done |
    tessera-send udp://127.0.0.1:57120
Anything else, such as a help screen or an error line, is refused: nothing
more is sent and the status is 2.

With --json, each line of standard input is one packet as JSON: a line of
tessera-dump --json, or a short form written by hand, whose tags follow from
the values (a whole number i, a number with a point or exponent f, a string s,
true T, false F, null N, an array [ ]; {"d":0.5} and the like for the rest):
  echo '{"address":"/synth/freq","args":[440.5,"sine"]}' |
    tessera-send --json udp://127.0.0.1:57120
  tessera-dump --json udp://:9000 > session.jsonl    (later, to play it back:)
  tessera-send --json --replay < session.jsonl udp://127.0.0.1:57120

URL:
  udp://HOST:PORT   each packet one datagram
  tcp://HOST:PORT   one connection, the packets framed on it
  osc.udp://HOST:PORT and osc.tcp://HOST:PORT are the same. HOST is a name, an
  IPv4 address, or an IPv6 address in brackets: udp://[::1]:57120.

Options:
  --broadcast          let UDP send to a broadcast address, such as
                       udp://255.255.255.255:57120
  --interface ADDRESS  send to a multicast group from the interface that has
                       this IPv4 address (an IPv6 interface's index), such as
                       --interface 127.0.0.1 for this host alone
  --ttl N              how many hops a multicast datagram may take, 0 to 255:
                       1 unless given, the local network
  --framing size|slip  the framing on TCP: each packet after its size, 32-bit
                       big-endian (size, the default, as OSC 1.0 has it), or
                       each packet a SLIP frame (slip)
  --json               standard input as JSON lines, one packet each
  --keep-going         a line that is not a packet is reported, and the lines
                       after it are sent; the status is 2 at the end
  --match PATTERN      only the messages whose address the OSC address
                       pattern matches, such as /synth/*/freq
  --replay             wait between packets as their "arrived" times say, the
                       first sent at once
  --speed F            with --replay, F times as fast: 2 halves each wait
  --loop N             with --replay, play the session N times, 0 for ever
  --retime             with --replay, move timed bundles' tags by as much as
                       their arrival is moved, so that they keep their lead
  -h, --help           show this screen
  --version            show the version

Exit status: 0 when every packet went out whole, 2 otherwise, with one line on
standard error that says what went wrong and how many packets went out.
)";
}

Result<Request> parseWords(std::span<const std::string> words) {
  SendRequest request;
  std::optional<std::string_view> url;
  bool framingGiven = false;
  bool options = true;
  JsonWords json;
  // Help and version come first, whatever else the words hold.
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word == "-h" || word == "--help") return Request{ShowText{helpText()}};
    if (word == "--version") return Request{ShowText{cli::versionLine("tessera-send")}};
  }
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string_view word = words[at];
    if (options && word == "--") {
      options = false;
    } else if (options && word == "--broadcast") {
      request.Broadcast = true;
    } else if (options && (word == "--interface" || word.starts_with("--interface=") ||
                           word == "--ttl" || word.starts_with("--ttl="))) {
      const bool ttl = word.starts_with("--ttl");
      const std::string_view name = ttl ? "--ttl" : "--interface";
      std::string_view value;
      if (word == name) {
        if (at + 1 == words.size()) {
          return usage(std::string{name} +
                       (ttl ? " needs a value: a number of hops from 0 to 255"
                            : " needs a value: the address of a local interface"));
        }
        value = words[++at];
      } else {
        value = word.substr(name.size() + 1);
      }
      if (!ttl) {
        request.Interface = std::string{value};
      } else {
        int hops = 0;
        const auto [end, failure] =
            std::from_chars(value.data(), value.data() + value.size(), hops);
        if (value.empty() || failure != std::errc{} || end != value.data() + value.size() ||
            hops < 0 || hops > 255) {
          return usage("--ttl takes a number of hops from 0 to 255, not " + cli::quote(value));
        }
        request.Ttl = hops;
      }
    } else if (options && (word == "--framing" || word.starts_with("--framing="))) {
      std::string_view value;
      if (word == "--framing") {
        if (at + 1 == words.size()) return usage("--framing needs a value: size or slip");
        value = words[++at];
      } else {
        value = word.substr(std::string_view{"--framing="}.size());
      }
      if (value == "size") {
        request.Framing = StreamFraming::SizePrefix;
      } else if (value == "slip") {
        request.Framing = StreamFraming::Slip;
      } else {
        return usage("--framing takes size or slip, not " + cli::quote(value));
      }
      framingGiven = true;
    } else if (options && word.size() > 1 && word.front() == '-') {
      Result<bool> taken = readJsonWord(words, at, json);
      if (!taken) return std::move(taken).error();
      if (taken.value()) continue;
      return usage("unknown option " + cli::quote(word) + " (tessera-send --help lists them)");
    } else if (url) {
      return usage("one destination URL expected, and " + cli::quote(word) + " is a second");
    } else {
      url = word;
    }
  }
  Result<std::optional<JsonOptions>> jsonOptions = finishJsonWords(json);
  if (!jsonOptions) return std::move(jsonOptions).error();
  request.Json = std::move(jsonOptions).value();
  if (!url) return usage("no destination URL: tessera-send udp://HOST:PORT, or see --help");
  Result<Destination> to = parseDestination(*url);
  if (!to) return std::move(to).error();
  request.To = std::move(to).value();
  if (request.To.Protocol == Transport::Udp && framingGiven) {
    return usage("--framing is for tcp:// destinations; over UDP each packet is one datagram");
  }
  if (request.To.Protocol == Transport::Tcp && request.Broadcast) {
    return usage("--broadcast is for udp:// destinations");
  }
  if ((!request.Interface.empty() || request.Ttl) &&
      (request.To.Protocol != Transport::Udp || !net::isMulticastGroup(request.To.Host))) {
    return usage(std::string{request.Ttl ? "--ttl" : "--interface"} +
                 " is for a multicast group's address, such as udp://239.1.2.3:7000");
  }
  return Request{std::move(request)};
}

SendOutcome sendPackets(const SendRequest& request, Input& input, Network& network) {
  Sender sender(request, network);
  Status finished = sendAll(input, sender);
  return {sender.sent(), std::move(finished)};
}

int runSend(std::span<const std::string> words, Input& input, Network& network,
            cli::OutputSink& out, cli::OutputSink& err) {
  const std::unique_ptr<ReplayClock> clock = systemReplayClock();
  return runSend(words, input, network, *clock, out, err);
}

int runSend(std::span<const std::string> words, Input& input, Network& network, ReplayClock& clock,
            cli::OutputSink& out, cli::OutputSink& err) {
  Result<Request> request = parseWords(words);
  if (!request) {
    (void)err.write("tessera-send: " + request.error().Message + "\n");
    return 2;
  }
  if (const ShowText* text = std::get_if<ShowText>(&request.value())) {
    Status written = out.write(text->Text);
    if (written) return 0;
    (void)err.write("tessera-send: " + written.error().Message + "\n");
    return 2;
  }
  const SendRequest& send = std::get<SendRequest>(request.value());
  if (send.Json) {
    Sender sender(send, network);
    const JsonOutcome run = sendJsonLines(
        *send.Json, input, clock,
        [&sender](std::span<const std::uint8_t> packet) { return sender.send(packet); }, err);
    if (!run.Finished) {
      (void)err.write("tessera-send: " + run.Finished.error().Message + " (" +
                      packetsSent(sender.sent()) + ")\n");
      return 2;
    }
    if (run.Refused == 0) return 0;
    (void)err.write("tessera-send: " + std::to_string(run.Refused) +
                    (run.Refused == 1 ? " line" : " lines") + " not sent (" +
                    packetsSent(sender.sent()) + ")\n");
    return 2;
  }
  const SendOutcome outcome = sendPackets(send, input, network);
  if (outcome.Finished) return 0;
  (void)err.write("tessera-send: " + outcome.Finished.error().Message + " (" +
                  packetsSent(outcome.Sent) + ")\n");
  return 2;
}

}  // namespace tessera::send
