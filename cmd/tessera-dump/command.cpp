/*
 * Turns the command's words into one request: help, version, or the options of a dump. A first
 * pass looks only for help and version; a second takes the words in order, as flags, options with
 * a value, or the URL. Errors are returned as usage errors and nothing is printed here, so the
 * caller decides where the message goes and which status follows. The help screen and version line
 * are likewise returned as text.
 */
#include "command.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "common/failures.h"
#include "common/process.h"
#include "common/text.h"

namespace tessera::dump {
namespace {

// Linux's own ceiling on a process's open descriptors, unless raised by its administrator.
constexpr std::size_t kLargestMaxConnections = 1'048'576;

// Parsing refuses words only through this function, so each of its failures carries the same code.
Error usage(std::string message) { return cli::failure(cli::Failure::UsageError, {message}); }

// A number in decimal digits alone, from `least` to `most`.
std::optional<std::size_t> parseCount(std::string_view text, std::size_t least, std::size_t most) {
  std::size_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading must stop exactly at the end, so "12x" is refused. An empty text, a sign, a leading
  // space or a number too large for size_t fails in from_chars itself.
  if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < least || value > most) return std::nullopt;
  return value;
}

}  // namespace

// Stops at the first wrong word, so one message comes back. An option given twice keeps its last
// value; a second URL is an error.
Result<Request> parseDumpWords(std::span<const std::string> words) {
  // Help and version come first, whatever else the words hold.
  for (const std::string& word : words) {
    // Words after `--` are never options, so a "--help" there is left for the second pass to take
    // as the URL.
    if (word == "--") break;
    if (word == "-h" || word == "--help") return Request{ShowHelp{}};
    if (word == "--version") return Request{ShowVersion{}};
  }
  DumpOptions options;
  // Once `--` has set this, each later word is taken as a URL, even one that begins with a dash.
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // The size test guards front() against an empty word. It also makes an empty word or a lone
    // "-" a URL rather than an option.
    if (optionsEnded || word.size() < 2 || word.front() != '-') {
      if (options.Url) {
        return usage("one URL expected, and " + cli::quote(word) + " is a second");
      }
      options.Url = std::string{word};
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "--json") {
      options.Json = true;
      continue;
    }
    if (word == "--time") {
      options.Time = true;
      continue;
    }
    if (word == "--reuse-port") {
      options.ReusePort = true;
      continue;
    }

    // The options with a value: --name=value, or --name and the next word.
    const std::size_t equals = word.find('=');
    // Without an equals sign, substr up to npos gives the whole word. The flags above are compared
    // whole, so "--json=1" arrives here and is refused as unknown.
    const std::string_view name = word.substr(0, equals);
    // The name is checked before a value is looked for, so an unknown option is reported as such
    // and never takes the next word. The text set here completes the message for a missing value.
    std::string_view expected;
    if (name == "--match") {
      expected = "an OSC address pattern";
    } else if (name == "--framing") {
      expected = "raw, slip or size";
    } else if (name == "--max-frame") {
      expected = "a number of bytes";
    } else if (name == "--interface") {
      expected = "the address of a local interface";
    } else if (name == "--max-connections") {
      expected = "a number of connections";
    } else {
      return usage("unknown option " + cli::quote(word) + " (tessera-dump --help lists them)");
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      // Only the first equals sign splits the word: "--match=/a=b" gives "/a=b". "--match=" gives
      // an empty value, which is not a missing one.
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // Advancing `i` keeps the loop from reading the value again as a URL or option. The next
      // word is taken whatever it looks like, so "--match --json" makes "--json" the pattern.
      value = words[++i];
    } else {
      return usage(std::string{name} + " needs a value: " + std::string{expected});
    }

    if (name == "--match") {
      // Kept as text: a malformed pattern is found only when runDump compiles it.
      options.Match = std::string{value};
    } else if (name == "--interface") {
      // An empty address counts as no option given, since runDump tests the string for being
      // empty.
      options.Interface = std::string{value};
    } else if (name == "--framing") {
      const std::optional<cli::Framing> framing = cli::framingNamed(value);
      if (!framing) return usage("--framing takes raw, slip or size, not " + cli::quote(value));
      options.Framing = *framing;
    } else if (name == "--max-frame") {
      const std::optional<std::size_t> bytes = cli::maxPacketFrom(value);
      if (!bytes) {
        return usage("--max-frame takes a number of bytes from 16 to 2147483647, not " +
                     cli::quote(value));
      }
      options.MaxFrame = *bytes;
    } else {
      // This branch is --max-connections only because the chain above has let through just five
      // names. A new option with a value needs a branch in both chains, or its value would be read
      // here as a number of connections.
      const std::optional<std::size_t> connections = parseCount(value, 1, kLargestMaxConnections);
      if (!connections) {
        return usage("--max-connections takes a number from 1 to 1048576, not " +
                     cli::quote(value));
      }
      options.MaxConnections = *connections;
    }
  }
  // With no words at all the defaults are returned. Url is then absent, which makes runDump read
  // standard input.
  return Request{std::move(options)};
}

std::string dumpHelpScreen() {
  // The limits and defaults in this text are written out by hand, so a change to one in the code
  // needs the same change here. The raw string ends at the first closing parenthesis followed by a
  // double quote, so the text must not hold that pair.
  return R"(Usage: tessera-dump [--json] [--time] [--match PATTERN] [--framing raw|slip|size]
                    [--max-frame BYTES] [--max-connections N]
                    [--interface ADDRESS] [--reuse-port] [URL]

Prints every OSC packet that arrives, exactly, one line each: every value,
floats in the shortest form that reads back to the same bits, texts quoted,
blobs in full hex, bundles with their time tags and their elements indented.
Each line is written as soon as its packet is read.

Without URL, reads standard input to its end: one packet (its first byte is
/ or #), or SLIP frames (its first byte is 0xC0), each frame one packet:
  tessera --address /synth/freq --arg 440 --type f | tessera-dump
With a URL, listens until interrupted, and each line begins with the sender:
  udp://:PORT       datagrams, on every local address
  tcp://:PORT       connections, several at once, the packets framed on each
  udp://HOST:PORT and tcp://HOST:PORT listen on one address, such as
  udp://127.0.0.1:57120 or udp://[::1]:57120; osc.udp:// and osc.tcp:// are
  the same.
  udp://GROUP:PORT  joins the multicast group, such as udp://239.1.2.3:7000
Or reads a serial port until interrupted or until the device goes away, SLIP
frames, the bytes before the first one (a boot line) skipped and shown once:
  serial://DEVICE?baud=N  such as serial:///dev/ttyUSB0?baud=115200 or
                    serial://COM3?baud=115200; N from 1200 to 921600, 9600
                    without ?baud

Options:
  --json               one JSON object per packet, which gives back its very
                       bytes (see the manual page), with "arrived", the UTC
                       time it was read: tessera-send --json --replay plays
                       such lines back
  --time               begin each text line with the UTC time its packet was
                       read: 2027-01-03T07:45:29.123456789Z
  --match PATTERN      only the messages whose address the OSC address
                       pattern matches, such as /synth/*/freq
  --framing raw|slip|size
                       the framing on TCP and, when given, on standard input
                       or a serial port: the whole stream one packet (raw),
                       each packet a SLIP frame (slip), or each packet after
                       its size, 32-bit big-endian (size, the default on TCP)
  --max-frame BYTES    the largest frame a stream may carry, 1048576 unless
                       given; a TCP connection that sends a larger one is
                       closed
  --max-connections N  the TCP connections read at once, 1024 unless given
                       (a thousand tablets and consoles, each holding a
                       descriptor and at most one frame); one more is closed
                       with a line on standard error; the open-file limit is
                       raised to hold them where the system allows
  --interface ADDRESS  join the multicast group on the interface that has
                       this IPv4 address (an IPv6 interface's index)
  --reuse-port         let other programs listen at the same port too: each
                       of them gets every datagram sent to a multicast group
  -h, --help           show this screen
  --version            show the version

A packet that is not OSC is one line on standard error, with the reason, the
byte where it goes wrong and the sender, and the dump goes on. Exit status:
0, or 2 after a usage error, a failure to listen or to open the port, a
device gone or, reading standard input, a packet that was not OSC.
)";
}

std::string dumpVersionLine() { return cli::versionLine("tessera-dump"); }

}  // namespace tessera::dump
