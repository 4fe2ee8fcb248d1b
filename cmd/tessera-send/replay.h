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
// the first. Pass N (from 0) is due N session lengths later. The length is the time from the
// first arrival to the last of the first pass and one mean interval more, so that a pass begins
// as long after the last packet of the one before as the packets came apart on average: four
// beats recorded half a second apart loop every two seconds.
class ReplaySchedule {
 public:
  ReplaySchedule(const ReplayOptions& options, ReplayClock& clock);

  bool started() const { return start_.has_value(); }
  // Starts the session, now, with the first packet, which arrived at `arrived`.
  void start(cli::UtcTime arrived);
  // When a packet of `pass` that arrived at `arrived` is due, once the session has started.
  std::chrono::steady_clock::time_point due(cli::UtcTime arrived, std::uint64_t pass) const;
  // Ends the first pass, of `packets` packets, with the arrival of its last one; false when the
  // session has no length to repeat it by (one packet, or all arriving at once).
  bool endFirstPass(cli::UtcTime lastArrived, std::size_t packets);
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
