// tessera-send --json: standard input as JSON lines, one packet each (common/json_packet.h),
// each checked by the library's decoder before it is sent, and, with --replay, sent when its
// "arrived" time says (replay.h).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/byte_source.h"
#include "common/output_sink.h"
#include "replay.h"
#include "tessera/result.h"

namespace tessera::send {

// Where the lines come from: standard input in the real process.
using Input = cli::ByteSource;

struct JsonOptions {
  bool KeepGoing = false;            // a refused line is reported, and the lines after it sent
  std::optional<std::string> Match;  // only the messages whose address this pattern matches
  std::optional<ReplayOptions> Replay;

  bool operator==(const JsonOptions&) const = default;
};

// What the command line gave for the JSON input; the checks that join options are made by
// finishJsonWords.
struct JsonWords {
  bool Json = false;
  JsonOptions Options;
  bool ReplayGiven = false;
  bool SpeedGiven = false;
  bool LoopGiven = false;
  bool RetimeGiven = false;
  bool KeepGoingGiven = false;
  bool MatchGiven = false;
};

// Reads the option at words[at] if it is one of --json, --keep-going, --match PATTERN, --replay,
// --speed F, --loop N and --retime (a value in the next word or after "="), moving `at` past a
// value it takes; gives whether it was one. Fails with ErrorCode::UsageError, such as
// "--speed takes a factor above 0, such as 2 or 0.5, not "0"".
Result<bool> readJsonWord(std::span<const std::string> words, std::size_t& at, JsonWords& into);

// The JSON options, when --json was given, once every word is read; fails with
// ErrorCode::UsageError when an option is given without the one it needs ("--loop is for
// --replay").
Result<std::optional<JsonOptions>> finishJsonWords(const JsonWords& words);

// Sends one packet; its failure ends the run.
using PacketSend = std::function<Status(std::span<const std::uint8_t>)>;
// Opens the destination, once a first packet is ready to go; its failure ends the run.
using DestinationOpen = std::function<Status()>;

// What a run of JSON lines did.
struct JsonOutcome {
  std::size_t Refused = 0;      // lines that were not packets
  Status Finished = success();  // the failure that ended the run, if any
};

// Reads `input` to its end, a line at a time, and sends each line's packet. A line that is not a
// packet sends nothing: with KeepGoing its error is written to `err` ("tessera-send: line 3: …")
// and the run goes on, else it ends the run as the outcome's failure. Blank lines are passed
// over. A replayed session starts once the destination is open, just before its first packet
// goes, so that neither the opening nor the first send delays the packets after it.
JsonOutcome sendJsonLines(const JsonOptions& options, Input& input, ReplayClock& clock,
                          const DestinationOpen& open, const PacketSend& send,
                          cli::OutputSink& err);

}  // namespace tessera::send
