#include "dump.h"

#include <array>
#include <map>
#include <utility>
#include <variant>

#include "common/destination.h"
#include "common/failures.h"
#include "tessera/decode.h"
#include "tessera/pattern.h"

namespace tessera::dump {

Printer::Printer(OutputFormat format, AddressFilter filter, cli::OutputSink& out,
                 cli::OutputSink& err, ArrivalClock clock, bool timed)
    : format_(format),
      filter_(std::move(filter)),
      clock_(std::move(clock)),
      timed_(timed || format == OutputFormat::Json),
      out_(out),
      err_(err) {}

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
    start.Arrived = clock_();
  }
  appendPacket(pending_, view.value(), start, format_, filter_);
}

void Printer::problem(std::string_view line) {
  // What the packets before it showed comes first, so that both streams read in order.
  (void)flush();
  (void)err_.write("tessera-dump: " + std::string{line} + "\n");
}

int Printer::outputFailed(const Error& error) {
  if (error.Code == cli::codeOf(cli::Failure::ReaderGone)) return kReaderGone;
  problem(error.Message);
  return 2;
}

Status Printer::flush() {
  if (pending_.empty()) return success();
  Status written = out_.write(pending_);
  pending_.clear();
  return written;
}

FrameReader::FrameReader(StreamFraming framing, std::size_t maxFrame)
    : framing_(framing), maxFrame_(maxFrame), slip_(maxFrame), sizePrefix_(maxFrame) {}

void FrameReader::frame(std::span<const std::uint8_t> bytes, Printer& printer,
                        std::string_view sender, std::string_view where) {
  ++frames_;
  printer.packet(bytes, sender, where, frames_);
}

Status FrameReader::feed(std::span<const std::uint8_t> bytes, Printer& printer,
                         std::string_view sender, std::string_view where) {
  if (bytes.empty()) return success();
  if (framing_ == StreamFraming::ByFirstByte) {
    framing_ = bytes.front() == kSlipEnd ? StreamFraming::Slip : StreamFraming::ByFirstByte;
    if (framing_ == StreamFraming::ByFirstByte) {
      if (bytes.size() > maxFrame_ - raw_.size()) {
        return cli::failure(cli::Failure::DumpInputTooLarge, {where, std::to_string(maxFrame_)});
      }
      raw_.insert(raw_.end(), bytes.begin(), bytes.end());
      return success();
    }
  }
  while (!bytes.empty()) {
    Result<bool> step =
        framing_ == StreamFraming::Slip ? slip_.next(bytes) : sizePrefix_.next(bytes);
    if (!step) {
      // A bad escape loses its frame alone; the decoder goes on after the next END.
      if (step.code() == ErrorCode::SlipBadEscape) {
        ++frames_;
        printer.problem(std::string{where} + ", frame " + std::to_string(frames_) + ": " +
                        step.error().Message);
        continue;
      }
      return Error{step.code(), std::string{where} + ", frame " + std::to_string(frames_ + 1) +
                                    ": " + step.error().Message};
    }
    if (!step.value()) break;
    frame(framing_ == StreamFraming::Slip ? slip_.frame() : sizePrefix_.frame(), printer, sender,
          where);
  }
  return success();
}

Status FrameReader::finish(Printer& printer, std::string_view sender, std::string_view where) {
  if (framing_ == StreamFraming::ByFirstByte) {
    printer.packet(raw_, sender, where);
    return success();
  }
  Status finished = framing_ == StreamFraming::Slip ? slip_.finish() : sizePrefix_.finish();
  if (!finished) {
    return Error{finished.code(), std::string{where} + ", frame " + std::to_string(frames_ + 1) +
                                      ": " + finished.error().Message};
  }
  return success();
}

int dumpInput(const DumpOptions& options, Printer& printer, Input& input) {
  constexpr std::string_view kWhere = "standard input";
  FrameReader reader(options.Framing, options.MaxFrame);
  std::array<std::uint8_t, 65536> chunk;
  bool failed = false;
  for (;;) {
    Result<std::size_t> got = input.read(chunk);
    if (!got) {
      printer.problem(got.error().Message);
      failed = true;
      break;
    }
    if (got.value() == 0) {
      if (Status finished = reader.finish(printer, {}, kWhere); !finished) {
        printer.problem(finished.error().Message);
        failed = true;
      }
      break;
    }
    Status fed =
        reader.feed(std::span<const std::uint8_t>{chunk}.first(got.value()), printer, {}, kWhere);
    if (!fed) {
      printer.problem(fed.error().Message);
      failed = true;
      break;
    }
    if (Status written = printer.flush(); !written) return printer.outputFailed(written.error());
  }
  if (Status written = printer.flush(); !written) return printer.outputFailed(written.error());
  return failed || printer.malformed() > 0 ? 2 : 0;
}

int dumpArrivals(const DumpOptions& options, Endpoint& endpoint, Printer& printer) {
  const StreamFraming framing =
      options.Framing == StreamFraming::ByFirstByte ? StreamFraming::SizePrefix : options.Framing;
  // The connections being read; one whose framing is lost is closed and forgotten.
  std::map<std::size_t, FrameReader> connections;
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
        if (Status written = printer.flush(); !written)
          return printer.outputFailed(written.error());
        return 0;
      case Arrival::Kind::Idle:
        if (Status written = printer.flush(); !written)
          return printer.outputFailed(written.error());
        break;
      case Arrival::Kind::Bytes: {
        if (!endpoint.isStream()) {
          printer.packet(arrival.Bytes, arrival.From, arrival.From);
          break;
        }
        auto reader = connections.try_emplace(arrival.Connection, framing, options.MaxFrame).first;
        Status fed = reader->second.feed(arrival.Bytes, printer, arrival.From, arrival.From);
        if (!fed) {
          printer.problem(fed.error().Message + "; connection closed");
          endpoint.close(arrival.Connection);
          connections.erase(reader);
        }
        break;
      }
      case Arrival::Kind::Closed: {
        const auto reader = connections.find(arrival.Connection);
        if (reader != connections.end()) {
          if (Status finished = reader->second.finish(printer, arrival.From, arrival.From);
              !finished) {
            printer.problem(finished.error().Message);
          }
          connections.erase(reader);
        }
        if (!arrival.Reason.empty()) {
          printer.problem(std::string{arrival.From} + ": " + std::string{arrival.Reason});
        }
        break;
      }
    }
  }
}

int runDump(std::span<const std::string> words, Input& input, Network& network,
            cli::OutputSink& out, cli::OutputSink& err) {
  return runDump(words, input, network, out, err, [] {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  });
}

int runDump(std::span<const std::string> words, Input& input, Network& network,
            cli::OutputSink& out, cli::OutputSink& err, const ArrivalClock& clock) {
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
    filter = [compiled = std::move(pattern).value()](std::string_view address) {
      return compiled.matches(address);
    };
  }
  Printer printer(options.Json ? OutputFormat::Json : OutputFormat::Text, std::move(filter), out,
                  err, clock, options.Time);
  if (!options.Url) return dumpInput(options, printer, input);

  if (!options.Interface.empty()) {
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
  return dumpArrivals(options, *endpoint.value(), printer);
}

}  // namespace tessera::dump
