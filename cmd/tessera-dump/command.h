// tessera-dump's command line: what its words ask for, its help screen and its version line.
// Parsing writes nothing; the run (dump.h) writes what parsing gives.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "common/packet_reader.h"
#include "tessera/net.h"
#include "tessera/result.h"

namespace tessera::dump {

// How packets follow each other on a stream (standard input, a TCP connection). ByFirstByte, on
// a TCP connection, is the size prefix.
using StreamFraming = cli::Framing;

// The largest frame a stream may carry unless --max-frame says otherwise.
inline constexpr std::size_t kDefaultMaxFrame = cli::kDefaultMaxPacket;

struct DumpOptions {
  std::optional<std::string> Url;  // absent: standard input
  bool Json = false;
  bool Time = false;  // text lines begin with the arrival time (JSON lines always hold it)
  std::optional<std::string> Match;
  StreamFraming Framing = StreamFraming::ByFirstByte;
  std::size_t MaxFrame = kDefaultMaxFrame;
  std::size_t MaxConnections = net::kDefaultMaxConnections;
  std::string Interface;   // a multicast group's URL: the interface to join it on
  bool ReusePort = false;  // other programs may listen at the same port
};

struct ShowHelp {};
struct ShowVersion {};
using Request = std::variant<DumpOptions, ShowHelp, ShowVersion>;

// Reads the words after the program path:
//   [--json] [--time] [--match PATTERN] [--framing raw|slip|size] [--max-frame BYTES]
//   [--max-connections N] [--interface ADDRESS] [--reuse-port] [--] [URL],
// options before or after the URL, or -h | --help, or --version: a help or version word
// anywhere before `--` wins over the others. Fails with Failure::UsageError and one line:
//   unknown option "--jsn" (tessera-dump --help lists them)
//   --match needs a value: an OSC address pattern
//   --framing takes raw, slip or size, not "cobs"
//   --max-frame takes a number of bytes from 16 to 2147483647, not "0"
//   --max-connections takes a number from 1 to 1048576, not "0"
//   one URL expected, and "tcp://:2" is a second
// The URL and the pattern are read when the run starts.
Result<Request> parseDumpWords(std::span<const std::string> words);

// The help screen, on standard output for --help.
std::string dumpHelpScreen();

// "tessera-dump <version>" and a line feed.
std::string dumpVersionLine();

}  // namespace tessera::dump
