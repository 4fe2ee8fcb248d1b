#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tessera/tessera.h"

namespace tessera {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The expectations below are written in nanoseconds, the clock's resolution here.
static_assert(std::is_same_v<system_clock::duration, nanoseconds>);

std::string tagText(OSCTimeTag tag) {
  char text[24];
  std::snprintf(text, sizeof text, "%08x.%08x", static_cast<unsigned>(tag.Value >> 32),
                static_cast<unsigned>(tag.Value & 0xffffffffu));
  return text;
}

std::string timeText(system_clock::time_point time) {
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
constexpr system_clock::time_point kWrap = k2036 + 6h + 28min + 16s;
constexpr system_clock::time_point kWindowStart = k1968 + 3h + 14min + 8s;
constexpr system_clock::time_point kWindowEnd = k2104 + 9h + 42min + 24s;

struct TimeCase {
  const char* Label;
  system_clock::time_point Time;
  std::uint64_t Tag;
};

// From a clock time: 1 ns is 4.29 fractions, rounded up to 5; 999,999,999 ns is
// 4,294,967,291.7 fractions, rounded up to 0xfffffffc.
TEST(TimePointToTimeTag, RoundsTheFractionUpAndWrapsTheSecondsIn2036) {
  const TimeCase cases[] = {
      {"the clock's epoch", k1970, 0x83aa7e80'00000000},
      {"a whole second", k2026 + 10h, 0xeed225a0'00000000},
      {"one nanosecond rounds up", k2026 + 10h + 1ns, 0xeed225a0'00000005},
      {"half a second is exact", k2026 + 10h + 500ms, 0xeed225a0'80000000},
      {"the last nanosecond of a second", k2026 + 10h + 999'999'999ns, 0xeed225a0'fffffffc},
      {"before the clock's epoch", k1970 - 1ns, 0x83aa7e7f'fffffffc},
      {"the NTP epoch", k1900, 0x00000000'00000000},
      {"the start of the read window", kWindowStart, 0x80000000'00000000},
      {"the last nanosecond before the wrap", kWrap - 1ns, 0xffffffff'fffffffc},
      {"the wrap", kWrap, 0x00000000'00000000},
      {"just after the wrap", kWrap + 1ns, 0x00000000'00000005},
      {"the last nanosecond of the read window", kWindowEnd - 1ns, 0x7fffffff'fffffffc},
      {"the end of the read window wraps again", kWindowEnd, 0x80000000'00000000},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(tagText(timePointToTimeTag(c.Time)), tagText(OSCTimeTag{c.Tag})) << c.Label;
  }
}

// To a clock time: a fraction is 0.23 ns, so fractions 1 to 4 round down to 0 ns, 5 to 1 ns, and
// 0xffffffff (999,999,999.77 ns) to 999,999,999 ns.
TEST(TimeTagToTimePoint, RoundsTheFractionDownAndReadsTheWindowAroundTheWrap) {
  const TimeCase cases[] = {
      {"the clock's epoch", k1970, 0x83aa7e80'00000000},
      {"fraction 1 rounds down", k2026 + 10h, 0xeed225a0'00000001},
      {"fraction 4 rounds down", k2026 + 10h, 0xeed225a0'00000004},
      {"fraction 5", k2026 + 10h + 1ns, 0xeed225a0'00000005},
      {"half a second", k2026 + 10h + 500ms, 0xeed225a0'80000000},
      {"the largest fraction", k2026 + 10h + 999'999'999ns, 0xeed225a0'ffffffff},
      {"the first field of the window", kWindowStart, 0x80000000'00000000},
      {"the last tag before the wrap", kWrap - 1ns, 0xffffffff'ffffffff},
      {"field 0 is the wrap", kWrap, 0x00000000'00000000},
      {"immediately is no time", kWrap, kImmediately.Value},
      {"the last tag of the window", kWindowEnd - 1ns, 0x7fffffff'ffffffff},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(timeText(timeTagToTimePoint(OSCTimeTag{c.Tag})), timeText(c.Time)) << c.Label;
  }
}

// Rounding up one way and down the other gives every nanosecond back, on both sides of a
// second's border and of the wrap, across the whole window.
TEST(TimeTagConversions, GiveEveryClockTimeInTheWindowBack) {
  for (const system_clock::time_point second : std::initializer_list<system_clock::time_point>{
           kWindowStart, k1970, k2026 + 10h, kWrap - 1s, kWrap, kWindowEnd - 1s}) {
    for (nanoseconds offset = 0ns; offset < 3000ns; ++offset) {
      for (const system_clock::time_point time : {second + offset, second + 1s - 1ns - offset}) {
        ASSERT_EQ(timeText(timeTagToTimePoint(timePointToTimeTag(time))), timeText(time));
      }
    }
  }
}

}  // namespace
}  // namespace tessera
