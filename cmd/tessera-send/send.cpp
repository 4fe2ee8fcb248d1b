#include "send.h"

#include <array>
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
      Result<std::unique_ptr<Link>> opened = network_.open(request_.To, request_.Broadcast);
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
  return R"(Usage: tessera-send [--broadcast] [--framing size|slip] URL

Sends the OSC packets on standard input to URL, each only after the library's
decoder has found it a valid OSC message or bundle.

Standard input holds one packet (its first byte is / or #), or SLIP frames
(its first byte is 0xC0), each frame one packet, sent as it arrives:
  tessera --address /synth/freq --arg 440 --type f | tessera-send udp://127.0.0.1:57120
  for f in 440 550; do tessera --address /synth/freq --arg "$f" --type f --slip; done |
    tessera-send udp://127.0.0.1:57120
Anything else, such as a help screen or an error line, is refused: nothing
more is sent and the status is 2.

URL:
  udp://HOST:PORT   each packet one datagram
  tcp://HOST:PORT   one connection, the packets framed on it
  osc.udp://HOST:PORT and osc.tcp://HOST:PORT are the same. HOST is a name, an
  IPv4 address, or an IPv6 address in brackets: udp://[::1]:57120.

Options:
  --broadcast          let UDP send to a broadcast address, such as
                       udp://255.255.255.255:57120
  --framing size|slip  the framing on TCP: each packet after its size, 32-bit
                       big-endian (size, the default, as OSC 1.0 has it), or
                       each packet a SLIP frame (slip)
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
      return usage("unknown option " + cli::quote(word) + " (tessera-send --help lists them)");
    } else if (url) {
      return usage("one destination URL expected, and " + cli::quote(word) + " is a second");
    } else {
      url = word;
    }
  }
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
  return Request{std::move(request)};
}

SendOutcome sendPackets(const SendRequest& request, Input& input, Network& network) {
  Sender sender(request, network);
  Status finished = sendAll(input, sender);
  return {sender.sent(), std::move(finished)};
}

int runSend(std::span<const std::string> words, Input& input, Network& network,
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
  const SendOutcome outcome = sendPackets(std::get<SendRequest>(request.value()), input, network);
  if (outcome.Finished) return 0;
  (void)err.write("tessera-send: " + outcome.Finished.error().Message + " (" +
                  packetsSent(outcome.Sent) + ")\n");
  return 2;
}

}  // namespace tessera::send
