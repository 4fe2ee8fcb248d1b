// tessera-dump's run: packets from standard input or from the network, each printed as it is
// read (render.h), each malformed one reported on standard error; and the in-process command that
// `main` wraps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "command.h"
#include "common/byte_source.h"
#include "common/output_sink.h"
#include "common/packet_reader.h"
#include "common/serial_port.h"
#include "render.h"
#include "tessera/framing.h"
#include "tessera/net.h"
#include "tessera/result.h"

namespace tessera::dump {

// Where standard input's bytes come from.
using Input = cli::ByteSource;

// The time of day when a packet is read; the system's clock in the real process.
using ArrivalClock = std::function<cli::UtcTime()>;

// Writes what the packets show: their lines to `out`, gathered until flush(), and one line on
// `err` for each packet that is not OSC, at once. Counts those packets. Each packet's lines hold
// the time `clock` gives when it is read: always as JSON, as text when `timed`.
class Printer {
 public:
  Printer(OutputFormat format, AddressFilter filter, cli::OutputSink& out, cli::OutputSink& err,
          ArrivalClock clock, bool timed = false);

  // Checks the packet and adds its lines, or writes
  //   tessera-dump: <where>[, frame <frame>]: <the decoder's reason>
  // `sender` begins each line (empty for standard input); `where` and `frame` (from 1 on a
  // stream, 0 for none) say which packet it was.
  void packet(std::span<const std::uint8_t> bytes, std::string_view sender, std::string_view where,
              std::size_t frame = 0);
  // Writes "tessera-dump: " and `line` on standard error, as one line.
  void problem(std::string_view line);
  // Counts a packet lost on its stream (a bad SLIP escape) among those that were not OSC.
  void lost() { ++malformed_; }
  // Writes the lines gathered so far; fails with the write error, after which nothing more is
  // worth printing.
  Status flush();
  // The end of a run whose output failed with `error`: kReaderGone, with no line, when the
  // reader went away (the normal end of a pipeline); else the error's line, and 2.
  int outputFailed(const Error& error);
  std::size_t malformed() const { return malformed_; }

 private:
  OutputFormat format_;
  AddressFilter filter_;
  ArrivalClock clock_;
  bool timed_;
  cli::OutputSink& out_;
  cli::OutputSink& err_;
  std::string pending_;
  std::size_t malformed_ = 0;
};

// Reads standard input to its end; gives the exit status: 0, or 2 if any packet was not OSC or
// the input failed.
int dumpInput(const DumpOptions& options, Printer& printer, Input& input);

// Prints the packets a serial port brings, SLIP frames unless --framing says otherwise, until
// stopped (SIGINT, SIGTERM: status 0) or until the device goes away (status 2, after a line that
// says so). A boot line before the first frame is one line on standard error.
int dumpPort(const DumpOptions& options, Printer& printer, cli::SerialPort& port,
             const std::string& device);

// What arrives at a listening socket, and the socket with its connections: the network layer's.
using net::Arrival;
using net::Endpoint;

// The network, which the real process brings (the network layer); a seam for tests.
class Network {
 public:
  virtual ~Network() = default;
  // Binds and, for TCP, listens, at the URL's address and port, sharing it and joining a group as
  // `options` say; fails with the system's reason.
  virtual Result<std::unique_ptr<Endpoint>> listen(std::string_view url,
                                                   const net::ListenOptions& options) = 0;
};

// Prints what arrives at `endpoint` until it is stopped; gives the exit status: 0 when stopped,
// 2 when waiting or writing failed.
int dumpArrivals(const DumpOptions& options, Endpoint& endpoint, Printer& printer);

// What runDump gives when standard output's reader went away: no line was written for it, and
// the process ends as endForGoneReader() says.
inline constexpr int kReaderGone = -1;

// The whole run on the words after the program path; returns the exit status, 0 or 2, or
// kReaderGone. A serial:// URL is opened from `ports`, any other from `network`.
int runDump(std::span<const std::string> words, Input& input, Network& network,
            cli::SerialPorts& ports, cli::OutputSink& out, cli::OutputSink& err);
// The same, with the arrival times from `clock`.
int runDump(std::span<const std::string> words, Input& input, Network& network,
            cli::SerialPorts& ports, cli::OutputSink& out, cli::OutputSink& err,
            const ArrivalClock& clock);

}  // namespace tessera::dump
