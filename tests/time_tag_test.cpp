// Time tags: from a clock time and back, their rounding, the 2036 wrap and the window read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "tessera/tessera.h"

namespace tessera {
namespace {

using namespace std::chrono;

using Nanotime = sys_time<nanoseconds>;

// The fraction borders of one clock tick, for the clock resolutions of the standard libraries in
// use: nanoseconds (libstdc++) and microseconds (libc++). A fraction is 2^-32 s, about 0.23 ns.
struct TickBorders {
  nanoseconds Tick;
  std::uint64_t OneTickUp;     // one tick, in fractions rounded up
  std::uint64_t LastTickUp;    // the last tick of a second, rounded up
  std::uint64_t BelowOneTick;  // the largest fraction that reads as no tick at all
};
// 1 ns is 4.29 fractions, up to 5; 999,999,999 ns is 4,294,967,291.7, up to 0xfffffffc.
constexpr TickBorders kNanosecondBorders{1ns, 5, 0xfffffffc, 4};
// 1 us is 4,294.97 fractions, up to 0x10c7; 999,999 us is 4,294,963,001.03, up to 0xffffef3a.
constexpr TickBorders kMicrosecondBorders{1us, 0x10c7, 0xffffef3a, 0x10c6};
constexpr TickBorders kBorders =
    std::is_same_v<system_clock::duration, nanoseconds> ? kNanosecondBorders : kMicrosecondBorders;
#define SKIP_UNLESS_KNOWN_CLOCK()                                                               \
  if (system_clock::duration{1} != kBorders.Tick) {                                             \
    GTEST_SKIP() << "the clock ticks in neither nanoseconds nor microseconds: no borders here"; \
  }

std::string tagText(OSCTimeTag tag) {
  char text[24];
  std::snprintf(text, sizeof text, "%08x.%08x", static_cast<unsigned>(tag.Value >> 32),
                static_cast<unsigned>(tag.Value & 0xffffffffu));
  return text;
}

std::string timeText(Nanotime time) {
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

constexpr sys_days k1900 = 1900y / January / 1;
constexpr sys_days k1968 = 1968y / January / 20;
constexpr sys_days k1970 = 1970y / January / 1;
constexpr sys_days k2026 = 2026y / December / 20;
constexpr sys_days k2036 = 2036y / February / 7;
constexpr sys_days k2104 = 2104y / February / 26;

// The first instant whose seconds field is 0 again, and the ends of the window that
// timeTagToTimePoint reads.
constexpr sys_seconds kWrap = k2036 + 6h + 28min + 16s;
constexpr sys_seconds kWindowStart = k1968 + 3h + 14min + 8s;
constexpr sys_seconds kWindowEnd = k2104 + 9h + 42min + 24s;

struct TimeCase {
  const char* Label;
  Nanotime Time;
  std::uint64_t Tag;
};

// From a clock time: the fraction rounds up, towards the later time.
TEST(TimePointToTimeTag, RoundsTheFractionUpAndWrapsTheSecondsIn2036) {
  SKIP_UNLESS_KNOWN_CLOCK();
  const nanoseconds tick = kBorders.Tick;
  const TimeCase cases[] = {
      {"the clock's epoch", k1970, 0x83aa7e80'00000000},
      {"a whole second", k2026 + 10h, 0xeed225a0'00000000},
      {"one tick rounds up", k2026 + 10h + tick, 0xeed225a0'00000000 | kBorders.OneTickUp},
      {"half a second is exact", k2026 + 10h + 500ms, 0xeed225a0'80000000},
      {"the last tick of a second", k2026 + 10h + 1s - tick,
       0xeed225a0'00000000 | kBorders.LastTickUp},
      {"before the clock's epoch", k1970 - tick, 0x83aa7e7f'00000000 | kBorders.LastTickUp},
      {"the NTP epoch", k1900, 0x00000000'00000000},
      {"the start of the read window", kWindowStart, 0x80000000'00000000},
      {"the last tick before the wrap", kWrap - tick, 0xffffffff'00000000 | kBorders.LastTickUp},
      {"the wrap", kWrap, 0x00000000'00000000},
      {"just after the wrap", kWrap + tick, kBorders.OneTickUp},
      {"the last tick of the read window", kWindowEnd - tick,
       0x7fffffff'00000000 | kBorders.LastTickUp},
      {"the end of the read window wraps again", kWindowEnd, 0x80000000'00000000},
  };
  for (const TimeCase& c : cases) {
    const auto time = time_point_cast<system_clock::duration>(c.Time);
    EXPECT_EQ(tagText(timePointToTimeTag(time)), tagText(OSCTimeTag{c.Tag})) << c.Label;
  }
}

// To a clock time: the fraction rounds down, towards the earlier time.
TEST(TimeTagToTimePoint, RoundsTheFractionDownAndReadsTheWindowAroundTheWrap) {
  SKIP_UNLESS_KNOWN_CLOCK();
  const nanoseconds tick = kBorders.Tick;
  const TimeCase cases[] = {
      {"the clock's epoch", k1970, 0x83aa7e80'00000000},
      {"fraction 1 rounds down", k2026 + 10h, 0xeed225a0'00000001},
      {"the largest fraction below a tick rounds down", k2026 + 10h,
       0xeed225a0'00000000 | kBorders.BelowOneTick},
      {"one tick", k2026 + 10h + tick, 0xeed225a0'00000000 | (kBorders.BelowOneTick + 1)},
      {"half a second", k2026 + 10h + 500ms, 0xeed225a0'80000000},
      {"the largest fraction", k2026 + 10h + 1s - tick, 0xeed225a0'ffffffff},
      {"the first field of the window", kWindowStart, 0x80000000'00000000},
      {"the last tag before the wrap", kWrap - tick, 0xffffffff'ffffffff},
      {"field 0 is the wrap", kWrap, 0x00000000'00000000},
      {"immediately is no time", kWrap, kImmediately.Value},
      {"the last tag of the window", kWindowEnd - tick, 0x7fffffff'ffffffff},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(timeText(timeTagToTimePoint(OSCTimeTag{c.Tag})), timeText(c.Time)) << c.Label;
  }
}

// Rounding up one way and down the other gives every clock tick back, on both sides of a
// second's border and of the wrap, across the whole window.
TEST(TimeTagConversions, GiveEveryClockTimeInTheWindowBack) {
  using Tick = system_clock::duration;
  for (const system_clock::time_point second : std::initializer_list<system_clock::time_point>{
           kWindowStart, k1970, k2026 + 10h, kWrap - 1s, kWrap, kWindowEnd - 1s}) {
    for (Tick offset{0}; offset < Tick{3000}; ++offset) {
      for (const system_clock::time_point time :
           {second + offset, second + 1s - Tick{1} - offset}) {
        ASSERT_EQ(timeText(timeTagToTimePoint(timePointToTimeTag(time))), timeText(time));
      }
    }
  }
}

}  // namespace
}  // namespace tessera
