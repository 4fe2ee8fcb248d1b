// The pacing of a replayed session: when each packet is due, by the monotonic clock, from the
// times its lines say the packets arrived, and the shift that moves a bundle's time tags with
// it. Deadlines are absolute, reckoned from the session's start, so that no lateness of one
// packet moves those after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/json_packet.h"
#include "tessera/tessera.h"

namespace tessera::send {

struct ReplayOptions {
  double Speed = 1.0;       // how much faster than recorded: 2 halves every wait
  std::uint64_t Loops = 1;  // times the session is played; 0 for ever
  bool Retime = false;      // move timed bundles' tags by the shift of their arrival

  bool operator==(const ReplayOptions&) const = default;
};

// The clocks a replay runs by: replaced in tests, so that they never sleep.
class ReplayClock {
 public:
  virtual ~ReplayClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Returns at `deadline` or, when it has passed, at once.
  virtual void waitUntil(std::chrono::steady_clock::time_point deadline) = 0;
  // The time of day, for --retime.
  virtual std::chrono::system_clock::time_point utcNow() = 0;
};

// The system's monotonic clock and time of day (replay_clock_posix.cpp, replay_clock_windows.cpp).
std::unique_ptr<ReplayClock> systemReplayClock();

// When the packets of a session are due. The first packet goes at once, and the session starts
// when it has gone, so that what its sending costs (opening the socket) moves no other: each
// other packet is due as much later than that start, divided by the speed, as it arrived after
// the first. Pass N (from 0) is due N session lengths later, the length being how long after
// the first packet the last one of the first pass arrived.
class ReplaySchedule {
 public:
  ReplaySchedule(const ReplayOptions& options, ReplayClock& clock);

  bool started() const { return start_.has_value(); }
  // Starts the session, now, with the first packet, which arrived at `arrived`.
  void start(cli::UtcTime arrived);
  // When a packet of `pass` that arrived at `arrived` is due, once the session has started.
  std::chrono::steady_clock::time_point due(cli::UtcTime arrived, std::uint64_t pass) const;
  // Ends the first pass with the arrival of its last packet.
  void endFirstPass(cli::UtcTime lastArrived);
  // How far a packet due at `deadline` that arrived at `arrived` is moved in time of day: what
  // --retime adds to its bundles' tags.
  std::chrono::nanoseconds shift(std::chrono::steady_clock::time_point deadline,
                                 cli::UtcTime arrived) const;
  // The same for the first packet, sent now, before the session starts.
  std::chrono::nanoseconds shiftNow(cli::UtcTime arrived) const;

 private:
  struct Start {
    cli::UtcTime Arrived;
    std::chrono::steady_clock::time_point Monotonic;
    std::chrono::system_clock::time_point Utc;
  };

  double speed_;
  ReplayClock& clock_;
  std::optional<Start> start_;
  std::chrono::nanoseconds length_{0};
};

// Moves every time tag of a checked packet's bundles by `shift`, the tag "immediately" aside.
void shiftTimeTags(Bytes& packet, std::chrono::nanoseconds shift);

}  // namespace tessera::send
