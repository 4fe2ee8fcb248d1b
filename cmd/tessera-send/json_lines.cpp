/*
 * Collects the options for JSON input from the command line, then reads that input line by line
 * and sends each line's packet, at once or on a replay schedule. readJsonWord takes one word at a
 * time and checks its value alone; finishJsonWords must follow, since it checks which options go
 * together and settles whether there is a replay. In sendJsonLines a line goes from LineReader
 * through packetOfLine to the send. When a replay loops, the first pass also keeps its packets in
 * memory, and later passes play them from there.
 */
#include "json_lines.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "common/failures.h"
#include "common/json_packet.h"
#include "common/readers.h"
#include "common/text.h"
#include "send.h"
#include "tessera/decode.h"
#include "tessera/pattern.h"

namespace tessera::send {
namespace {

Error usage(const std::string& message) {
  return cli::failure(cli::Failure::UsageError, {message});
}

Error refused(const std::string& message) {
  return cli::failure(cli::Failure::JsonLineRefused, {message});
}

// The longest line read: a packet of 16 MiB written as JSON, its blobs in hex.
constexpr std::size_t kMaxJsonLine = 4 * (std::size_t{16} << 20);

// The value of an option that takes one, from the next word or after "=": none when the word is
// not that option.
std::optional<Result<std::string_view>> optionValue(std::span<const std::string> words,
                                                    std::size_t& at, std::string_view name,
                                                    std::string_view needs) {
  const std::string_view word = words[at];
  if (word == name) {
    if (at + 1 == words.size()) {
      return Result<std::string_view>{
          usage(std::string{name} + " needs a value: " + std::string{needs})};
    }
    return Result<std::string_view>{std::string_view{words[++at]}};
  }
  // The "=" must come right after the name, so "--speedy" is not taken for "--speed", while
  // "--speed=" is, with an empty value.
  if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
    return Result<std::string_view>{word.substr(name.size() + 1)};
  }
  return std::nullopt;
}

// Gives the lines of the input one at a time, without their line feeds.
class LineReader {
 public:
  explicit LineReader(Input& input) : input_(input) {}

  // The next line into `line`; false at the end of input. A line longer than kMaxJsonLine is
  // given cut short, with `tooLong` set, and the rest of it passed over.
  Result<bool> next(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (;;) {
      if (at_ == end_) {
        // Once a read has given no bytes, the input is not read again.
        if (ended_) return any;
        Result<std::size_t> got = input_.read(chunk_);
        if (!got) return std::move(got).error();
        at_ = 0;
        end_ = got.value();
        if (end_ == 0) {
          ended_ = true;
          return any;
        }
      }
      // At least one byte is left, so there is a line, even an empty one or one without its line
      // feed: "a\n\nb" gives "a", "" and "b", while "a\n" gives "a" alone.
      any = true;
      const auto* begin = chunk_.data() + at_;
      const auto* stop = chunk_.data() + end_;
      const auto* feed = std::find(begin, stop, std::uint8_t{'\n'});
      // Bytes beyond this room are dropped, which bounds the line's memory, but the scan goes on
      // to the line feed so that the next call starts on a new line. A line of exactly
      // kMaxJsonLine bytes is whole and not marked.
      const std::size_t room = kMaxJsonLine - line.size();
      const auto length = static_cast<std::size_t>(feed - begin);
      if (length > room) tooLong = true;
      line.append(reinterpret_cast<const char*>(begin), std::min(length, room));
      at_ = static_cast<std::size_t>(feed - chunk_.data());
      // Without a line feed the chunk is used up: at_ now equals end_, and the loop reads the next
      // chunk into the same line.
      if (feed != stop) {
        ++at_;
        return true;
      }
    }
  }

 private:
  Input& input_;
  std::array<std::uint8_t, 65536> chunk_{};
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The line's packet, checked as every packet tessera-send sends.
Result<cli::JsonPacket> packetOfLine(const std::string& line, bool tooLong,
                                     const AddressPattern* match, bool replay) {
  if (tooLong) {
    return refused("longer than " + std::to_string(kMaxJsonLine) + " bytes");
  }
  Result<cli::JsonPacket> packet = cli::readJsonPacket(line, match);
  if (!packet) return packet;
  // Nothing is left to send from this line, and the caller skips it. It returns ahead of the
  // checks below, so such a line is not refused for lacking an arrival time.
  if (packet.value().Packet.empty()) return packet;
  if (Status valid = checkPacket(packet.value().Packet); !valid) {
    return refused("not an OSC packet: " + valid.error().Message);
  }
  // sendJsonLines dereferences Arrived in a replay without looking, so a packet without one has to
  // stop here.
  if (replay && !packet.value().Arrived) {
    return refused("no \"arrived\" time, which --replay goes by");
  }
  return packet;
}

}  // namespace

Result<bool> readJsonWord(std::span<const std::string> words, std::size_t& at, JsonWords& into) {
  const std::string_view word = words[at];
  if (word == "--json") {
    into.Json = true;
    return true;
  }
  if (word == "--keep-going") {
    into.KeepGoingGiven = into.Options.KeepGoing = true;
    return true;
  }
  if (word == "--replay") {
    into.ReplayGiven = true;
    return true;
  }
  if (word == "--retime") {
    into.RetimeGiven = true;
    return true;
  }
  // Made for whatever word gets this far, so that --speed and --loop may come before --replay. A
  // value in Options.Replay therefore does not mean that --replay was given; ReplayGiven does.
  ReplayOptions& replay =
      into.Options.Replay ? *into.Options.Replay : into.Options.Replay.emplace();
  if (auto match = optionValue(words, at, "--match", "an OSC address pattern")) {
    if (!*match) return std::move(*match).error();
    into.Options.Match = std::string{match->value()};
    into.MatchGiven = true;
    return true;
  }
  constexpr std::string_view kFactor = "a factor above 0, such as 2 or 0.5";
  if (auto speed = optionValue(words, at, "--speed", kFactor)) {
    if (!*speed) return std::move(*speed).error();
    const Result<double> factor = cli::parseFloat64(speed->value());
    if (!factor || !std::isfinite(factor.value()) || !(factor.value() > 0)) {
      return usage("--speed takes " + std::string{kFactor} + ", not " + cli::quote(speed->value()));
    }
    replay.Speed = factor.value();
    into.SpeedGiven = true;
    return true;
  }
  if (auto loop = optionValue(words, at, "--loop", "how many times to play, 0 for ever")) {
    if (!*loop) return std::move(*loop).error();
    const std::string_view text = loop->value();
    const Result<std::int64_t> times = cli::parseInt64(text);
    // A sign is refused even where the number would be in range, as in "+3" or "-0".
    if (!times || times.value() < 0 || text.front() == '+' || text.front() == '-') {
      return usage("--loop takes how many times to play, 0 for ever, not " + cli::quote(text));
    }
    replay.Loops = static_cast<std::uint64_t>(times.value());
    into.LoopGiven = true;
    return true;
  }
  return false;
}

Result<std::optional<JsonOptions>> finishJsonWords(const JsonWords& words) {
  const std::pair<bool, const char*> needJson[] = {{words.ReplayGiven, "--replay"},
                                                   {words.KeepGoingGiven, "--keep-going"},
                                                   {words.MatchGiven, "--match"}};
  const std::pair<bool, const char*> needReplay[] = {
      {words.SpeedGiven, "--speed"}, {words.LoopGiven, "--loop"}, {words.RetimeGiven, "--retime"}};
  // These checks come first, so --replay with --loop but no --json is reported as --replay lacking
  // --json, while --loop alone is reported as lacking --replay.
  for (const auto& [given, name] : needJson) {
    if (given && !words.Json) return usage(std::string{name} + " is for --json input");
  }
  for (const auto& [given, name] : needReplay) {
    if (given && !words.ReplayGiven) return usage(std::string{name} + " is for --replay");
  }
  if (!words.Json) return std::optional<JsonOptions>{};
  JsonOptions options = words.Options;
  if (!words.ReplayGiven) {
    // Drops what readJsonWord made in passing; left in place, it would turn a plain run into a
    // replay.
    options.Replay.reset();
  } else {
    // With --replay as the last or sole option, readJsonWord returned before making the replay
    // options, so the defaults are made here.
    if (!options.Replay) options.Replay.emplace();
    options.Replay->Retime = words.RetimeGiven;
  }
  return std::optional<JsonOptions>{std::move(options)};
}

JsonOutcome sendJsonLines(const JsonOptions& options, Input& input, ReplayClock& clock,
                          const DestinationOpen& open, const PacketSend& send,
                          cli::OutputSink& err) {
  JsonOutcome outcome;
  std::optional<AddressPattern> pattern;
  if (options.Match) {
    // Compiled once, ahead of the first read, so a bad pattern fails before a packet goes out.
    Result<AddressPattern> compiled = AddressPattern::compile(*options.Match);
    if (!compiled) {
      outcome.Finished = Error{compiled.code(), "--match: " + compiled.error().Message};
      return outcome;
    }
    pattern = std::move(compiled).value();
  }
  const std::optional<ReplayOptions>& replay = options.Replay;
  ReplaySchedule schedule(replay.value_or(ReplayOptions{}), clock);
  // The session, kept for the passes after the first.
  struct Recorded {
    Bytes Packet;
    cli::UtcTime Arrived;
  };
  std::vector<Recorded> session;
  // True for a count of 0, which plays for ever, as well as for 2 and more.
  const bool again = replay && replay->Loops != 1;
  std::optional<cli::UtcTime> lastArrived;

  // Sends one packet at its time, shifting its time tags in place under Retime. The first call
  // opens the destination, starts the schedule and sends without a wait; later ones wait for the
  // deadline the schedule gives. It reads replay unchecked, so it must be called only when there
  // is one.
  const auto play = [&](Bytes& packet, cli::UtcTime arrived, std::uint64_t pass) {
    if (!schedule.started()) {
      if (Status opened = open(); !opened) return opened;
      if (replay->Retime) shiftTimeTags(packet, schedule.shiftNow(arrived));
      schedule.start(arrived);
      return send(packet);
    }
    const std::chrono::steady_clock::time_point deadline = schedule.due(arrived, pass);
    // The shift goes by the deadline and is done before the wait, so its own running time does not
    // add to the delay.
    if (replay->Retime) shiftTimeTags(packet, schedule.shift(deadline, arrived));
    clock.waitUntil(deadline);
    return send(packet);
  };

  LineReader lines(input);
  std::string line;
  std::size_t number = 0;
  for (;;) {
    bool tooLong = false;
    Result<bool> got = lines.next(line, tooLong);
    if (!got) {
      outcome.Finished = std::move(got).error();
      return outcome;
    }
    if (!got.value()) break;
    // Blank lines count too, so the number in a message is the line's place in the input.
    ++number;
    // A line cut short may look blank in the part that was kept; it must still be refused for its
    // length.
    if (!tooLong && blank(line)) continue;
    Result<cli::JsonPacket> read =
        packetOfLine(line, tooLong, pattern ? &*pattern : nullptr, replay.has_value());
    if (!read) {
      Error lineRefused = refused("line " + std::to_string(number) + ": " + read.error().Message);
      if (!options.KeepGoing) {
        outcome.Finished = std::move(lineRefused);
        return outcome;
      }
      ++outcome.Refused;
      (void)err.write("tessera-send: " + lineRefused.Message + "\n");
      continue;
    }
    cli::JsonPacket& packet = read.value();
    if (packet.Packet.empty()) continue;
    Status sent = success();
    if (!replay) {
      sent = send(packet.Packet);
    } else {
      // Copied before play, which may shift the packet's time tags; later passes need them as they
      // were read.
      if (again) session.push_back({packet.Packet, *packet.Arrived});
      lastArrived = packet.Arrived;
      sent = play(packet.Packet, *packet.Arrived, 0);
    }
    if (!sent) {
      outcome.Finished = std::move(sent);
      return outcome;
    }
  }
  // Past this point lastArrived holds a value, because a packet in the session means it was set.
  if (!again || session.empty()) return outcome;
  if (!schedule.endFirstPass(*lastArrived, session.size())) {
    outcome.Finished = refused(
        "--loop: the session has no length to repeat it by: " +
        std::string{session.size() == 1 ? "one packet" : "its packets all arrived at once"});
    return outcome;
  }
  // The pass read from the input was number 0, so with Loops at 3 this plays passes 1 and 2.
  for (std::uint64_t pass = 1; replay->Loops == 0 || pass < replay->Loops; ++pass) {
    for (const Recorded& recorded : session) {
      // A fresh copy for each pass, so that one pass's shift of the time tags is not added to the
      // next.
      Bytes packet = recorded.Packet;
      if (Status sent = play(packet, recorded.Arrived, pass); !sent) {
        outcome.Finished = std::move(sent);
        return outcome;
      }
    }
  }
  return outcome;
}

}  // namespace tessera::send
