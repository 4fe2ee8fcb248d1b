/*
 * Runs the command from its words to its exit status: parseWords() makes either a text to show or
 * a SendRequest, and runSend() acts on it. Packets come from JSON lines, standard input, a serial
 * port or a listening endpoint. The JSON path hands its packets straight to a Sender, while
 * sendPackets() puts a Forwarder before it that checks each packet and decides whether a bad one
 * ends the run. The Sender opens the destination once, frames each packet as the destination needs
 * and counts those that went out, and that count goes into the final error line.
 */
#include "send.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "common/arrivals.h"
#include "common/failures.h"
#include "common/process.h"
#include "common/text.h"
#include "tessera/decode.h"
#include "tessera/framing.h"

namespace tessera::send {
namespace {

Error usage(std::string message) { return cli::failure(cli::Failure::UsageError, {message}); }

// The value of the option words[at] names, after its = or in the next word (`at` then moves to
// it); fails when there is none, saying what `expected` describes.
Result<std::string_view> optionValue(std::span<const std::string> words, std::size_t& at,
                                     std::string_view name, std::string_view expected) {
  // The callers match either the bare name or the name with = after it, so a longer word must hold
  // its value past the =; "--framing=" gives an empty one. The view points into `words`, which
  // must outlive it.
  const std::string_view word = words[at];
  if (word.size() > name.size()) return word.substr(name.size() + 1);
  if (at + 1 == words.size()) {
    return usage(std::string{name} + " needs a value: " + std::string{expected});
  }
  // The next word is taken whatever it looks like, so in "--framing --json" the value is "--json"
  // and the caller refuses it.
  return std::string_view{words[++at]};
}

std::string packetsSent(std::size_t n) {
  if (n == 0) return "nothing sent";
  return std::to_string(n) + (n == 1 ? " packet sent" : " packets sent");
}

// A serial port as the way to the destination.
class PortLink : public Link {
 public:
  // Owns the port, which closes with the link. Bytes are written as they come: the SLIP framing is
  // done before, in Sender::sendFramed().
  explicit PortLink(std::unique_ptr<cli::SerialPort> port) : port_(std::move(port)) {}
  Status send(std::span<const std::uint8_t> bytes) override { return port_->write(bytes); }

 private:
  std::unique_ptr<cli::SerialPort> port_;
};

// Sends the packets that have passed their check, opening the destination for the first one.
class Sender {
 public:
  // Keeps references to all three, so the request, the network and the ports must outlive the
  // sender.
  Sender(const SendRequest& request, Network& network, cli::SerialPorts& ports)
      : request_(request), network_(network), ports_(ports) {}

  // May be called any number of times: once a link stands, later calls do nothing. The link is
  // stored only after a successful open, so after a failure the next call tries again. A bridge
  // calls this ahead of its first packet; otherwise send() does so when it needs to.
  Status open() {
    if (link_) return success();
    if (request_.Port) {
      Result<std::unique_ptr<cli::SerialPort>> port = ports_.open(*request_.Port, false);
      if (!port) return std::move(port).error();
      link_ = std::make_unique<PortLink>(std::move(port).value());
      return success();
    }
    net::SendOptions options;
    options.Broadcast = request_.Broadcast;
    options.Interface = request_.Interface;
    // Without --ttl the value that SendOptions starts with stays as it is.
    options.MulticastTtl = request_.Ttl.value_or(options.MulticastTtl);
    Result<std::unique_ptr<Link>> opened = network_.open(request_.To, options);
    if (!opened) return std::move(opened).error();
    link_ = std::move(opened).value();
    return success();
  }

  // Opens the destination if need be, frames and sends, and counts the packet only when that
  // succeeded. An error from open() passes unchanged, since no packet was under way.
  Status send(std::span<const std::uint8_t> packet) {
    if (Status opened = open(); !opened) return opened;
    Status sent = sendFramed(packet);
    if (!sent) {
      // A device that has gone away says so itself, with its name.
      if (sent.code() == cli::codeOf(cli::Failure::DeviceGone)) return sent;
      // The number is one more than the packets that went out, not the packet's place in the
      // input: after three sent and one refused by the check, a failure names packet 4. The code
      // is kept because Forwarder::packet() tests it.
      return Error{sent.code(), "cannot send packet " + std::to_string(sent_ + 1) + " to " +
                                    destinationName() + ": " + sent.error().Message};
    }
    ++sent_;
    return success();
  }

  std::size_t sent() const { return sent_; }

 private:
  std::string destinationName() const {
    return request_.Port ? request_.Port->Device : hostAndPort(request_.To);
  }

  // The port is tested first because parseWords() leaves `To` unset for a serial destination, so
  // its protocol would mean nothing there.
  Status sendFramed(std::span<const std::uint8_t> packet) {
    // A serial line has only its bytes: each packet a SLIP frame, END at both ends.
    if (request_.Port) {
      Result<Bytes> framed = slipEncode(packet);
      if (!framed) return std::move(framed).error();
      return link_->send(framed.value());
    }
    // A datagram keeps its own bounds, so the packet goes out bare; a TCP stream has none, and the
    // receiver needs the framing to tell packets apart.
    if (request_.To.Protocol == Transport::Udp) return link_->send(packet);
    Result<Bytes> framed =
        request_.Framing == StreamFraming::Slip ? slipEncode(packet) : sizePrefixEncode(packet);
    if (!framed) return std::move(framed).error();
    return link_->send(framed.value());
  }

  const SendRequest& request_;
  Network& network_;
  cli::SerialPorts& ports_;
  std::unique_ptr<Link> link_;
  std::size_t sent_ = 0;
};

// Each packet of the input checked and sent. From standard input, the first that is not OSC, or
// a frame lost on the input, ends the run. A bridge from a device goes on after such a packet,
// and after a datagram refused by the destination, with a line on standard error for each.
class Forwarder : public cli::PacketHandler {
 public:
  // `bridge` chooses whether a refused packet ends the run; `datagrams` says that the destination
  // is UDP, where one failed send need not end a bridge.
  Forwarder(Sender& sender, cli::OutputSink& err, bool bridge, bool datagrams)
      : sender_(sender), err_(err), bridge_(bridge), datagrams_(datagrams) {}

  // The check comes before the sender is touched, so a bad first packet on standard input ends the
  // run with the destination never opened.
  Status packet(std::span<const std::uint8_t> bytes, cli::PacketPlace place) override {
    // The packet's name is made only for a failure: the packets that pass cost no allocation.
    if (Status valid = checkPacket(bytes); !valid) {
      return refused(Error{valid.code(), place.name() + ": " + valid.error().Message});
    }
    Status sent = sender_.send(bytes);
    // All three conditions are needed: a failed send on TCP or a serial port ends even a bridge,
    // as does a failure with another code, and without a bridge any failure ends the run.
    if (!sent && bridge_ && datagrams_ && sent.code() == ErrorCode::SendFailed) {
      return refused(std::move(sent).error());
    }
    return sent;
  }
  Status lostFrame(const Error& why) override { return refused(why); }
  void notice(std::string_view line) override { tell(line); }

 private:
  // The returned status steers the run: handing `why` back stops it, while success, after a line
  // on standard error, lets a bridge go on to its next packet. Such a packet is not in the
  // sender's count.
  Status refused(Error why) {
    if (!bridge_) return why;
    tell(why.Message + "; not sent");
    return success();
  }
  void tell(std::string_view line) {
    (void)err_.write("tessera-send: " + std::string{line} + "\n");
  }

  Sender& sender_;
  cli::OutputSink& err_;
  bool bridge_;
  bool datagrams_;
};

}  // namespace

// The text is printed as it stands, so line breaks and columns in the literal are what the user
// sees. It states limits and defaults that the code sets elsewhere, such as 0 to 255 for --ttl in
// parseWords(); a change to one needs the other.
std::string helpText() {
  return R"(Usage: tessera-send [--broadcast] [--interface ADDRESS] [--ttl N]
                    [--framing size|slip] [--from SOURCE]
                    [--input-framing raw|slip|size] [--max-frame BYTES] URL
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
  serial://DEVICE?baud=N  a serial port, each packet a SLIP frame, such as
                    serial:///dev/ttyUSB0?baud=115200 or, on Windows,
                    serial://COM3?baud=115200
  osc.udp://HOST:PORT and osc.tcp://HOST:PORT are the same. HOST is a name, an
  IPv4 address, or an IPv6 address in brackets: udp://[::1]:57120. N is 1200,
  2400, 4800, 9600 (without ?baud), 19200, 38400, 57600, 115200, 230400,
  460800 or 921600.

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
  --from SOURCE        a bridge: forward what comes from SOURCE instead of
                       standard input, until interrupted: serial://DEVICE
                       (SLIP frames, a boot line before them skipped),
                       udp://:PORT, tcp://:PORT, or - (standard input); a
                       packet that is not OSC is a line and is not sent
  --input-framing raw|slip|size
                       how standard input, or each TCP connection of --from,
                       is read: one packet, SLIP frames, or each packet after
                       its size; by its first byte unless given
  --max-frame BYTES    the largest packet the input may carry, 1048576 unless
                       given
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

Exit status: 0 when every packet went out whole (a bridge: when interrupted),
2 otherwise, with one line on standard error that says what went wrong and how
many packets went out.
)";
}

// Works in three steps: a scan for help and version, a loop that takes each word in turn, and then
// the tests that need the whole command, such as --framing against the kind of URL. Those wait for
// the end so that options and URL may come in any order. Nothing is opened here; the first problem
// found is returned as a usage error.
Result<Request> parseWords(std::span<const std::string> words) {
  SendRequest request;
  std::optional<std::string_view> url;
  bool framingGiven = false;
  bool options = true;
  JsonWords json;
  // Help and version come first, whatever else the words hold.
  for (const std::string& word : words) {
    // Words after -- are not options, so "tessera-send -- --help" takes --help for a URL. Before
    // it the scan does not know which words are values, so "--interface --help" shows the help.
    if (word == "--") break;
    if (word == "-h" || word == "--help") return Request{ShowText{helpText()}};
    if (word == "--version") return Request{ShowText{cli::versionLine("tessera-send")}};
  }
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string_view word = words[at];
    if (options && word == "--") {
      // From here on each word falls through to the URL branches at the end of the chain, even one
      // that starts with a dash or is a second --.
      options = false;
    } else if (options && word == "--broadcast") {
      request.Broadcast = true;
    } else if (options && (word == "--interface" || word.starts_with("--interface=") ||
                           word == "--ttl" || word.starts_with("--ttl="))) {
      // The two options share this branch for finding their value; they differ in the wording of
      // the error and in what is done with the value below.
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
        // The number must fill the whole value: "12x" stops at the x and is refused, as are "",
        // "300", "-1" and "+5", since from_chars takes no plus sign. A number too large for an int
        // comes back as a failure.
        if (value.empty() || failure != std::errc{} || end != value.data() + value.size() ||
            hops < 0 || hops > 255) {
          return usage("--ttl takes a number of hops from 0 to 255, not " + cli::quote(value));
        }
        request.Ttl = hops;
      }
    } else if (options && (word == "--framing" || word.starts_with("--framing="))) {
      Result<std::string_view> given = optionValue(words, at, "--framing", "size or slip");
      if (!given) return std::move(given).error();
      const std::string_view value = given.value();
      if (value == "size") {
        request.Framing = StreamFraming::SizePrefix;
      } else if (value == "slip") {
        request.Framing = StreamFraming::Slip;
      } else {
        return usage("--framing takes size or slip, not " + cli::quote(value));
      }
      // The request's framing has a value whether or not the option was given, so this flag is
      // what lets the tests below refuse --framing for a serial or UDP destination.
      framingGiven = true;
    } else if (options && (word == "--input-framing" || word.starts_with("--input-framing="))) {
      Result<std::string_view> value =
          optionValue(words, at, "--input-framing", "raw, slip or size");
      if (!value) return std::move(value).error();
      const std::optional<cli::Framing> framing = cli::framingNamed(value.value());
      if (!framing) {
        return usage("--input-framing takes raw, slip or size, not " + cli::quote(value.value()));
      }
      request.InputFraming = *framing;
    } else if (options && (word == "--max-frame" || word.starts_with("--max-frame="))) {
      Result<std::string_view> value = optionValue(words, at, "--max-frame", "a number of bytes");
      if (!value) return std::move(value).error();
      const std::optional<std::size_t> bytes = cli::maxPacketFrom(value.value());
      if (!bytes) {
        return usage("--max-frame takes a number of bytes from 16 to 2147483647, not " +
                     cli::quote(value.value()));
      }
      request.MaxPacket = *bytes;
    } else if (options && (word == "--from" || word.starts_with("--from="))) {
      constexpr std::string_view kSources =
          "serial://DEVICE, udp://:PORT, tcp://:PORT, or - for standard input";
      Result<std::string_view> value = optionValue(words, at, "--from", kSources);
      if (!value) return std::move(value).error();
      request.FromPort.reset();
      request.FromListener.reset();
      // Serial URLs are picked out first because they too hold "://" and would otherwise go to the
      // parser for listening addresses.
      if (cli::isSerialUrl(value.value())) {
        Result<cli::SerialAddress> from = cli::parseSerialUrl(value.value());
        if (!from) return std::move(from).error();
        request.FromPort = std::move(from).value();
      } else if (value.value().find("://") != std::string_view::npos) {
        Result<Destination> from = parseListenAddress(value.value());
        if (!from) return std::move(from).error();
        request.FromListener = std::move(from).value();
      } else if (value.value() != "-") {
        return usage("--from takes " + std::string{kSources} + ", not " +
                     cli::quote(value.value()));
      }
    } else if (options && word.size() > 1 && word.front() == '-') {
      // A word with a dash that no branch above knows is offered to the JSON options, with `at` by
      // reference so that a value in the next word can be taken too. False means that it is not
      // one of theirs. A lone "-" is too short for this branch and counts as the URL.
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
  // Finished only after the last word, when it is known which JSON options were given together. An
  // empty result means that the input is not JSON lines.
  Result<std::optional<JsonOptions>> jsonOptions = finishJsonWords(json);
  if (!jsonOptions) return std::move(jsonOptions).error();
  request.Json = std::move(jsonOptions).value();
  // "--from -" sets neither source, so it passes here and may stand beside --json.
  if (request.Json && (request.FromPort || request.FromListener)) {
    return usage("--from forwards packets; --json reads its lines from standard input");
  }
  if (!url) return usage("no destination URL: tessera-send udp://HOST:PORT, or see --help");
  // A serial destination is complete at the end of this block and returns with `To` unset, so code
  // that uses the request must look at `Port` before `To`.
  if (cli::isSerialUrl(*url)) {
    Result<cli::SerialAddress> port = cli::parseSerialUrl(*url);
    if (!port) return std::move(port).error();
    request.Port = std::move(port).value();
    if (framingGiven) {
      return usage(
          "--framing is for tcp:// destinations; on a serial port each packet is a SLIP "
          "frame");
    }
    if (request.Broadcast) return usage("--broadcast is for udp:// destinations");
    return Request{std::move(request)};
  }
  Result<Destination> to = parseDestination(*url);
  if (!to) return std::move(to).error();
  request.To = std::move(to).value();
  // Refused even when the value given is the default, size, because the flag records the option
  // and not its value.
  if (request.To.Protocol == Transport::Udp && framingGiven) {
    return usage("--framing is for tcp:// destinations; over UDP each packet is one datagram");
  }
  if (request.To.Protocol == Transport::Tcp && request.Broadcast) {
    return usage("--broadcast is for udp:// destinations");
  }
  // Both options mean something only for UDP to a multicast group. When both were given, the error
  // names --ttl.
  if ((!request.Interface.empty() || request.Ttl) &&
      (request.To.Protocol != Transport::Udp || !net::isMulticastGroup(request.To.Host))) {
    return usage(std::string{request.Ttl ? "--ttl" : "--interface"} +
                 " is for a multicast group's address, such as udp://239.1.2.3:7000");
  }
  return Request{std::move(request)};
}

// Chooses the source, runs it to its end and returns the number of packets sent with the status
// that ended the run. The count is returned on failure too, so the caller can say how far the run
// got.
SendOutcome sendPackets(const SendRequest& request, Input& input, Network& network,
                        cli::SerialPorts& ports, cli::OutputSink& err) {
  const bool datagrams = !request.Port && request.To.Protocol == Transport::Udp;
  Sender sender(request, network, ports);
  if (!request.FromPort && !request.FromListener) {
    // Not a bridge: the first packet refused ends the run. The destination is left for
    // Sender::send() to open, so input without a valid packet opens nothing.
    Forwarder forwarder(sender, err, false, datagrams);
    cli::PacketReader reader(request.InputFraming, request.MaxPacket, "standard input");
    Status finished = cli::readToEnd(input, reader, forwarder);
    return {sender.sent(), std::move(finished)};
  }
  // A bridge: the source opened once for the run, and the destination at once, so that a board
  // that resets when its port opens has booted before the first packet.
  Forwarder forwarder(sender, err, true, datagrams);
  if (request.FromPort) {
    // The source opens before the destination, so when it fails the destination is left untouched.
    // Both early returns give 0, as no packet can have gone out yet.
    Result<std::unique_ptr<cli::SerialPort>> port = ports.open(*request.FromPort, true);
    if (!port) return {0, std::move(port).error()};
    if (Status opened = sender.open(); !opened) return {0, std::move(opened)};
    cli::PacketReader reader(cli::onSerialPort(request.InputFraming), request.MaxPacket,
                             request.FromPort->Device, true);
    Status finished = cli::readUntilStopped(*port.value(), reader, forwarder);
    return {sender.sent(), std::move(finished)};
  }
  Result<std::unique_ptr<net::Endpoint>> listening = network.listen(*request.FromListener);
  if (!listening) return {0, std::move(listening).error()};
  if (Status opened = sender.open(); !opened) return {0, std::move(opened)};
  // The endpoint belongs to `listening`, which must stay in scope for as long as the loop runs.
  net::Endpoint& endpoint = *listening.value();
  cli::ArrivalReader arrivals(request.InputFraming, request.MaxPacket);
  // Ends in three ways: the endpoint fails, it reports Stopped, which counts as success, or taking
  // an arrival fails. A packet that the forwarder refuses is not by itself a failure, since for a
  // bridge it returns success.
  for (;;) {
    Result<net::Arrival> next = endpoint.next();
    if (!next) return {sender.sent(), std::move(next).error()};
    if (next.value().What == net::Arrival::Kind::Stopped) return {sender.sent(), success()};
    if (Status taken = arrivals.take(next.value(), endpoint, forwarder); !taken) {
      return {sender.sent(), std::move(taken)};
    }
  }
}

// Owns the system's clock for the length of the run and lends it to the overload below, which
// takes any ReplayClock and does the work.
int runSend(std::span<const std::string> words, Input& input, Network& network,
            cli::SerialPorts& ports, cli::OutputSink& out, cli::OutputSink& err) {
  const std::unique_ptr<ReplayClock> clock = systemReplayClock();
  return runSend(words, input, network, ports, *clock, out, err);
}

// Returns 0 or 2, and each 2 comes after one closing line on standard error. Output meant for the
// user, help or version, goes to `out` instead.
int runSend(std::span<const std::string> words, Input& input, Network& network,
            cli::SerialPorts& ports, ReplayClock& clock, cli::OutputSink& out,
            cli::OutputSink& err) {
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
  // A reference into `request`, which the sender goes on using, so `request` must stay alive and
  // unmoved until the function returns.
  const SendRequest& send = std::get<SendRequest>(request.value());
  if (send.Json) {
    // One sender serves both callbacks below, so a link opened through the first is reused by the
    // second, and its count covers the whole run. They hold it by reference and must not outlive
    // this block.
    Sender sender(send, network, ports);
    const JsonOutcome run = sendJsonLines(
        *send.Json, input, clock, [&sender] { return sender.open(); },
        [&sender](std::span<const std::uint8_t> packet) { return sender.send(packet); }, err);
    // A run that broke off is reported first, with its own error; lines refused before that are
    // then left out of the closing message.
    if (!run.Finished) {
      (void)err.write("tessera-send: " + run.Finished.error().Message + " (" +
                      packetsSent(sender.sent()) + ")\n");
      return 2;
    }
    // Refused lines give status 2 even though the rest went out: with 2 refused and 5 sent, the
    // line reads "2 lines not sent (5 packets sent)".
    if (run.Refused == 0) return 0;
    (void)err.write("tessera-send: " + std::to_string(run.Refused) +
                    (run.Refused == 1 ? " line" : " lines") + " not sent (" +
                    packetsSent(sender.sent()) + ")\n");
    return 2;
  }
  const SendOutcome outcome = sendPackets(send, input, network, ports, err);
  // A bridge that was stopped from outside while listening arrives here with success, so an
  // interrupt gives status 0.
  if (outcome.Finished) return 0;
  (void)err.write("tessera-send: " + outcome.Finished.error().Message + " (" +
                  packetsSent(outcome.Sent) + ")\n");
  return 2;
}

}  // namespace tessera::send
