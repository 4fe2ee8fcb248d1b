/*
 * Runs the dump from command words to exit status. runDump parses the words, builds the address
 * filter and the printer, and picks the source: standard input, a serial port or a listening
 * endpoint. A reader for that source cuts the bytes into packets and hands them to StreamPrinter,
 * which passes them to the Printer. The Printer gathers finished lines in `pending_` until a
 * flush, and flushes before each line on standard error, so the two streams keep their order.
 */
#include "dump.h"

#include <array>
#include <utility>
#include <variant>

#include "common/arrivals.h"
#include "common/destination.h"
#include "common/failures.h"
#include "tessera/decode.h"
#include "tessera/pattern.h"

namespace tessera::dump {

// JSON lines hold the arrival time with or without --time, so either one makes the printer read
// the clock.
Printer::Printer(OutputFormat format, AddressFilter filter, cli::OutputSink& out,
                 cli::OutputSink& err, ArrivalClock clock, bool timed)
    : format_(format),
      filter_(std::move(filter)),
      clock_(std::move(clock)),
      timed_(timed || format == OutputFormat::Json),
      out_(out),
      err_(err) {}

// A packet that decodes is only added to `pending_`; it reaches the output at the next flush. One
// that does not is counted and reported at once. Frame 0 means there is no number to show; `where`
// "standard input" with frame 3 gives "standard input, frame 3: " and the reason.
void Printer::packet(std::span<const std::uint8_t> bytes, std::string_view sender,
                     std::string_view where, std::size_t frame) {
  const Result<OSCPacketView> view = viewPacket(bytes);
  if (!view) {
    ++malformed_;
    std::string line{where};
    if (frame > 0) line += ", frame " + std::to_string(frame);
    problem(line + ": " + view.error().Message);
    return;
  }
  LineStart start{sender, std::nullopt};
  if (timed_) {
    // The clock is read once for each decoded packet, so packets that came in one read may show
    // different times.
    start.Arrived = clock_();
  }
  appendPacket(pending_, view.value(), start, format_, filter_);
}

void Printer::problem(std::string_view line) {
  // What the packets before it showed comes first, so that both streams read in order.
  (void)flush();
  (void)err_.write("tessera-dump: " + std::string{line} + "\n");
}

// A reader that has gone away ends the dump quietly with its own status; any other failed write is
// told on standard error and gives 2.
int Printer::outputFailed(const Error& error) {
  if (error.Code == cli::codeOf(cli::Failure::ReaderGone)) return kReaderGone;
  problem(error.Message);
  return 2;
}

Status Printer::flush() {
  if (pending_.empty()) return success();
  Status written = out_.write(pending_);
  // Cleared even when the write failed. outputFailed goes on to problem(), which flushes again,
  // and the same lines must not be written a second time.
  pending_.clear();
  return written;
}

namespace {

// Each packet of a stream printed, each lost frame and skipped boot line told, and what they
// showed written out after every read.
class StreamPrinter : public cli::PacketHandler {
 public:
  // `fromSenders`: each stream is named by its sender, which begins each line.
  StreamPrinter(Printer& printer, bool fromSenders)
      : printer_(printer), fromSenders_(fromSenders) {}

  // Only endpoint streams pass their name as the sender, but `place.Stream` is passed on in both
  // cases to name the source of a malformed packet. Success is returned even for such a packet, so
  // that one bad packet does not end the stream.
  Status packet(std::span<const std::uint8_t> bytes, cli::PacketPlace place) override {
    printer_.packet(bytes, fromSenders_ ? place.Stream : std::string_view{}, place.Stream,
                    place.Frame);
    return success();
  }
  Status lostFrame(const Error& why) override {
    printer_.lost();
    printer_.problem(why.Message);
    return success();
  }
  void notice(std::string_view line) override { printer_.problem(line); }
  // Hands a failed write back to the reading side. dumpStream tells such a failure from a failed
  // read by its code.
  Status readDone() override { return printer_.flush(); }

 private:
  // Borrowed: the printer belongs to runDump and outlives each handler made from it.
  Printer& printer_;
  bool fromSenders_;
};

}  // namespace

namespace {

// The end of a stream read by `read`: its failure as a line, and the exit status, 2 after a
// failure or, when `malformedFails`, after a packet that was not OSC.
int dumpStream(const Status& read, Printer& printer, bool malformedFails) {
  if (!read) {
    // After a failed write to standard output nothing more is worth writing.
    if (read.code() == cli::codeOf(cli::Failure::WriteFailed) ||
        read.code() == cli::codeOf(cli::Failure::ReaderGone)) {
      // Returns before the flush below, which would only try the same output again.
      return printer.outputFailed(read.error());
    }
    printer.problem(read.error().Message);
  }
  // Writes whatever is still pending at the end of the stream, also after a failed read, so
  // packets read before the failure are not lost.
  if (Status written = printer.flush(); !written) return printer.outputFailed(written.error());
  // The condition covers the whole expression before the question mark. One malformed packet among
  // three gives 2 on standard input, where `malformedFails` is true, and 0 on a serial port.
  return !read || (malformedFails && printer.malformed() > 0) ? 2 : 0;
}

}  // namespace

// Standard input has an end, so its status can answer for the whole stream: a malformed packet
// makes it 2.
int dumpInput(const DumpOptions& options, Printer& printer, Input& input) {
  cli::PacketReader reader(options.Framing, options.MaxFrame, "standard input");
  StreamPrinter handler(printer, false);
  return dumpStream(cli::readToEnd(input, reader, handler), printer, true);
}

int dumpPort(const DumpOptions& options, Printer& printer, cli::SerialPort& port,
             const std::string& device) {
  cli::PacketReader reader(cli::onSerialPort(options.Framing), options.MaxFrame, device, true);
  StreamPrinter handler(printer, false);
  // Like listening, reading a port that is stopped ends with status 0.
  return dumpStream(cli::readUntilStopped(port, reader, handler), printer, false);
}

// One reader serves the arrivals of all senders, so it must live across the whole loop. The loop
// ends when the endpoint stops or fails, or when a flush here fails; a malformed packet never ends
// it.
int dumpArrivals(const DumpOptions& options, Endpoint& endpoint, Printer& printer) {
  cli::ArrivalReader reader(options.Framing, options.MaxFrame);
  StreamPrinter handler(printer, true);
  for (;;) {
    Result<Arrival> next = endpoint.next();
    if (!next) {
      printer.problem(next.error().Message);
      (void)printer.flush();
      return 2;
    }
    const Arrival& arrival = next.value();
    switch (arrival.What) {
      case Arrival::Kind::Stopped:
        // A requested stop is a normal end: the status is 0 even if malformed packets were
        // reported, unless the last lines cannot be written.
        if (Status written = printer.flush(); !written)
          return printer.outputFailed(written.error());
        return 0;
      case Arrival::Kind::Idle:
        // Without this flush, pending lines could stay unseen while the dump waits for the next
        // arrival.
        if (Status written = printer.flush(); !written)
          return printer.outputFailed(written.error());
        break;
      case Arrival::Kind::Bytes:
      case Arrival::Kind::Closed:
        // The printer's handler never fails: a packet is printed or reported.
        (void)reader.take(arrival, endpoint, handler);
        break;
    }
  }
}

int runDump(std::span<const std::string> words, Input& input, Network& network,
            cli::SerialPorts& ports, cli::OutputSink& out, cli::OutputSink& err) {
  // The system clock's tick may be coarser than a nanosecond, so its time is cast to the unit the
  // printer works in. The other overload takes the clock as an argument, which lets a caller
  // supply fixed times.
  return runDump(words, input, network, ports, out, err, [] {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  });
}

// The words and the pattern are checked before a port or endpoint is opened or any input is read,
// so a mistake in them has no other effect.
int runDump(std::span<const std::string> words, Input& input, Network& network,
            cli::SerialPorts& ports, cli::OutputSink& out, cli::OutputSink& err,
            const ArrivalClock& clock) {
  // Writes straight to standard error. It is used only before the first packet is read, when the
  // printer holds no lines that would have to come first.
  const auto fail = [&err](std::string_view message) {
    (void)err.write("tessera-dump: " + std::string{message} + "\n");
    return 2;
  };
  Result<Request> request = parseDumpWords(words);
  if (!request) return fail(request.error().Message);
  if (std::holds_alternative<ShowHelp>(request.value()) ||
      std::holds_alternative<ShowVersion>(request.value())) {
    const bool help = std::holds_alternative<ShowHelp>(request.value());
    Status written = out.write(help ? dumpHelpScreen() : dumpVersionLine());
    if (written) return 0;
    if (written.code() == cli::codeOf(cli::Failure::ReaderGone)) return kReaderGone;
    return fail(written.error().Message);
  }
  const DumpOptions& options = std::get<DumpOptions>(request.value());

  AddressFilter filter;
  if (options.Match) {
    Result<AddressPattern> pattern = AddressPattern::compile(*options.Match);
    if (!pattern) return fail("--match: " + pattern.error().Message);
    // The compiled pattern is moved into the filter, which then owns it for as long as the printer
    // keeps the filter.
    filter = [compiled = std::move(pattern).value()](std::string_view address) {
      return compiled.matches(address);
    };
  }
  Printer printer(options.Json ? OutputFormat::Json : OutputFormat::Text, std::move(filter), out,
                  err, clock, options.Time);
  if (!options.Url) return dumpInput(options, printer, input);
  if (cli::isSerialUrl(*options.Url)) {
    Result<cli::SerialAddress> address = cli::parseSerialUrl(*options.Url);
    if (!address) return fail(address.error().Message);
    // The true asks for reading to stop on signals, so that an interrupt can end dumpPort with
    // status 0 where the platform supports it.
    Result<std::unique_ptr<cli::SerialPort>> port = ports.open(address.value(), true);
    if (!port) return fail(port.error().Message);
    return dumpPort(options, printer, *port.value(), address.value().Device);
  }

  if (!options.Interface.empty()) {
    // A URL that fails to parse is not reported here; it goes on to network.listen, whose error is
    // shown instead.
    Result<cli::Destination> at = cli::parseListenAddress(*options.Url);
    if (at &&
        (at.value().Protocol != cli::Transport::Udp || !net::isMulticastGroup(at.value().Host))) {
      return fail("--interface is for a multicast group's URL, such as udp://239.1.2.3:7000");
    }
  }
  net::ListenOptions listening;
  listening.ReusePort = options.ReusePort;
  listening.Interface = options.Interface;
  listening.MaxConnections = options.MaxConnections;
  Result<std::unique_ptr<Endpoint>> endpoint = network.listen(*options.Url, listening);
  if (!endpoint) return fail(endpoint.error().Message);
  // The endpoint stays owned by this function and is released only after the loop has returned its
  // status.
  return dumpArrivals(options, *endpoint.value(), printer);
}

}  // namespace tessera::dump
