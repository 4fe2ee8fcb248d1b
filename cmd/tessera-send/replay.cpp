/*
 * Turns recorded arrival times into monotonic deadlines and time-of-day shifts, and applies such a
 * shift to the time tags inside a packet. start() must come before due() and shift(), which read
 * the stored start without testing for it; shiftNow() needs none. endFirstPass() sets the length
 * that due() multiplies by the pass, so a pass after 0 needs it to have returned true.
 */
#include "replay.h"

#include <cmath>

namespace tessera::send {
namespace {

std::uint64_t loadBig64(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes[at + i];
  return value;
}

// The shift in NTP's units of 2^-32 seconds, modulo 2^64 as the tags count.
std::uint64_t ntpUnits(std::chrono::nanoseconds shift) {
  constexpr std::int64_t kNano = 1'000'000'000;
  std::int64_t seconds = shift.count() / kNano;
  std::int64_t rest = shift.count() % kNano;
  // Rounds down so that the fraction is never negative: -0.5 s becomes seconds -1 and rest
  // 500,000,000, giving 2^64 - 2^31, which takes half a second off a tag when added modulo 2^64.
  if (rest < 0) {
    rest += kNano;
    --seconds;
  }
  const auto fraction = (static_cast<std::uint64_t>(rest) << 32) / kNano;
  return (static_cast<std::uint64_t>(seconds) << 32) + fraction;
}

// Reads without bounds tests, so the packet must be a checked one. `at` is an element's first
// byte; one that is not '#' starts no bundle and holds no tag. Nested bundles are reached by
// recursion and moved by the same units.
void shiftBundleAt(Bytes& packet, std::size_t at, std::size_t end, std::uint64_t units) {
  if (packet[at] != '#') return;
  const std::uint64_t tag = loadBig64(packet, at + 8);
  if (tag != kImmediately.Value) {
    const std::uint64_t moved = tag + units;
    for (std::size_t i = 0; i < 8; ++i) {
      packet[at + 8 + i] = static_cast<std::uint8_t>(moved >> (56 - 8 * i));
    }
  }
  for (std::size_t element = at + 16; element < end;) {
    const std::size_t size = std::size_t{packet[element]} << 24 |
                             std::size_t{packet[element + 1]} << 16 |
                             std::size_t{packet[element + 2]} << 8 | packet[element + 3];
    shiftBundleAt(packet, element + 4, element + 4 + size, units);
    element += 4 + size;
  }
}

}  // namespace

ReplaySchedule::ReplaySchedule(const ReplayOptions& options, ReplayClock& clock)
    : speed_(options.Speed), clock_(clock) {}

void ReplaySchedule::start(cli::UtcTime arrived) {
  start_ = Start{arrived, clock_.now(), clock_.utcNow()};
}

std::chrono::steady_clock::time_point ReplaySchedule::due(cli::UtcTime arrived,
                                                          std::uint64_t pass) const {
  const double recorded = static_cast<double>(pass) * static_cast<double>(length_.count()) +
                          static_cast<double>((arrived - start_->Arrived).count());
  // With a length of 2 s at speed 2, a packet of pass 1 that arrived 0.5 s after the first waits
  // (2 + 0.5) / 2 = 1.25 s from the start.
  const auto wait = std::chrono::nanoseconds{std::llround(recorded / speed_)};
  return start_->Monotonic + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
}

bool ReplaySchedule::endFirstPass(cli::UtcTime lastArrived, std::size_t packets) {
  if (!start_ || packets < 2 || lastArrived <= start_->Arrived) return false;
  const std::chrono::nanoseconds span = lastArrived - start_->Arrived;
  // N packets have N - 1 intervals between them; the test above for fewer than two also keeps this
  // from dividing by zero.
  length_ = span + span / static_cast<std::int64_t>(packets - 1);
  return true;
}

std::chrono::nanoseconds ReplaySchedule::shiftNow(cli::UtcTime arrived) const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.utcNow()) - arrived;
}

std::chrono::nanoseconds ReplaySchedule::shift(std::chrono::steady_clock::time_point deadline,
                                               cli::UtcTime arrived) const {
  const auto dueUtc = std::chrono::time_point_cast<std::chrono::nanoseconds>(start_->Utc) +
                      (deadline - start_->Monotonic);
  return dueUtc - arrived;
}

void shiftTimeTags(Bytes& packet, std::chrono::nanoseconds shift) {
  if (packet.empty()) return;
  shiftBundleAt(packet, 0, packet.size(), ntpUnits(shift));
}

}  // namespace tessera::send
