#include <chrono>
#include <cstdint>

#include "tessera/tessera.h"

namespace tessera {

bool OSCArg::operator==(const OSCArg&) const = default;
bool OSCMessage::operator==(const OSCMessage&) const = default;
// Written out: clang 14 crashes on the defaulted form, whose elements hold bundles again.
bool OSCBundle::operator==(const OSCBundle& other) const {
  return TimeTag == other.TimeTag && Elements == other.Elements;
}

namespace {

using Clock = std::chrono::system_clock;
// The conversions below work on whole ticks of the clock, which must be a whole fraction of a
// second fine enough that ticks * 2^32 fits in 64 bits.
static_assert(Clock::period::num == 1 && Clock::period::den <= 1'000'000'000,
              "system_clock ticks must be at most nanoseconds");
constexpr std::int64_t kTicksPerSecond = Clock::period::den;

// Seconds from the NTP epoch, 1900-01-01, to the clock's, 1970-01-01: 70 years, 17 of them leap.
constexpr std::int64_t kNtpToUnixSeconds = std::int64_t{70 * 365 + 17} * 86'400;
constexpr std::int64_t kSecondsFieldSpan = std::int64_t{1} << 32;

}  // namespace

OSCTimeTag timePointToTimeTag(Clock::time_point time) {
  // Whole seconds rounded down and the ticks after them, 0 <= ticks < kTicksPerSecond, also
  // for times before 1970.
  const std::int64_t count = time.time_since_epoch().count();
  std::int64_t seconds = count / kTicksPerSecond;
  std::int64_t ticks = count % kTicksPerSecond;
  if (ticks < 0) {
    ticks += kTicksPerSecond;
    seconds -= 1;
  }
  // Rounding up keeps the fraction below 2^32: (kTicksPerSecond - 1) ticks make at most
  // 2^32 - 2^32 / kTicksPerSecond, and 2^32 / kTicksPerSecond >= 1.
  const std::uint64_t fraction =
      ((static_cast<std::uint64_t>(ticks) << 32) + kTicksPerSecond - 1) / kTicksPerSecond;
  // Two's complement makes the conversion to 32 bits the count modulo 2^32.
  const auto field =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds + kNtpToUnixSeconds));
  return OSCTimeTag{std::uint64_t{field} << 32 | fraction};
}

Clock::time_point timeTagToTimePoint(OSCTimeTag tag) {
  const std::int64_t field = static_cast<std::int64_t>(tag.Value >> 32);
  // Fields with the top bit set are before the 2036 wrap; the others after it.
  const std::int64_t sinceNtpEpoch =
      field >= kSecondsFieldSpan / 2 ? field : field + kSecondsFieldSpan;
  const std::uint64_t fraction = tag.Value & 0xffff'ffffu;
  const auto ticks = static_cast<std::int64_t>((fraction * kTicksPerSecond) >> 32);
  return Clock::time_point{
      Clock::duration{(sinceNtpEpoch - kNtpToUnixSeconds) * kTicksPerSecond + ticks}};
}

}  // namespace tessera
