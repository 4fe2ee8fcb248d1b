// A stream fed to one of the library's incremental frame decoders in pieces of a chosen size,
// and what it gave: each frame and each failure in order, and the failure of the end of input.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tessera/tessera.h"

namespace test_support {

struct Event {
  bool IsFrame = false;
  tessera::Bytes Frame;
  tessera::Error Failure;

  bool operator==(const Event&) const = default;
};

inline Event frame(tessera::Bytes bytes) { return {true, std::move(bytes), {}}; }
inline Event failure(tessera::ErrorCode code, std::string message) {
  return {false, {}, {code, std::move(message)}};
}

inline void PrintTo(const Event& event, std::ostream* os) {
  if (!event.IsFrame) {
    *os << "failure " << static_cast<int>(event.Failure.Code) << " \"" << event.Failure.Message
        << "\"";
    return;
  }
  *os << "frame {";
  for (const std::uint8_t b : event.Frame) *os << ' ' << static_cast<int>(b);
  *os << " }";
}

struct StreamRun {
  std::vector<Event> Events;
  std::optional<tessera::Error> Finish;
};

// Feeds `stream` in pieces of `piece` bytes (the last may be shorter). Each call of next() that
// fails is one failure event; the decoder is then called again on what is left of the piece,
// unless finish() gives that same failure: then the decoder has lost its place and the feeding
// stops.
template <typename Decoder>
StreamRun feed(Decoder& decoder, std::span<const std::uint8_t> stream, std::size_t piece) {
  StreamRun run;
  bool lost = false;
  while (!stream.empty() && !lost) {
    std::span<const std::uint8_t> input = stream.first(std::min(piece, stream.size()));
    stream = stream.subspan(input.size());
    while (!input.empty() && !lost) {
      const tessera::Result<bool> step = decoder.next(input);
      if (!step.ok()) {
        run.Events.push_back(failure(step.code(), step.error().Message));
        const tessera::Status finished = decoder.finish();
        lost = !finished.ok() && finished.error() == step.error();
      } else if (step.value()) {
        run.Events.push_back(frame({decoder.frame().begin(), decoder.frame().end()}));
      }
    }
  }
  const tessera::Status finished = decoder.finish();
  if (!finished.ok()) run.Finish = finished.error();
  return run;
}

// One row of a decoder's table: the bound, the stream, the frames and failures of next() in order,
// and the failure of finish(), if any.
struct StreamCase {
  const char* Name;
  std::size_t Bound;
  tessera::Bytes Stream;
  std::vector<Event> Events;
  std::optional<tessera::Error> Finish;
};

inline void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Name; }

// The row's frames and failures, whatever the size of the pieces the stream comes in.
template <typename Decoder>
void expectForEveryPieceSize(const StreamCase& c) {
  for (std::size_t piece = 1; piece <= c.Stream.size() + 1; ++piece) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece << " bytes");
    Decoder decoder(c.Bound);
    const StreamRun run = feed(decoder, c.Stream, piece);
    EXPECT_EQ(run.Events, c.Events);
    EXPECT_EQ(run.Finish, c.Finish);
  }
}

}  // namespace test_support
