#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "osc_decoder.h"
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

// --- The independent decoder reads bundles ------------------------------------------------

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// "#bundle" and its NUL.
const Bytes kHeader = bytesOf({0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0});
// The message "/a" without arguments, 8 bytes.
const Bytes kMessageA = bytesOf({0x2f, 0x61, 0, 0, 0x2c, 0, 0, 0});
const Bytes kSize8 = bytesOf({0, 0, 0, 8});
const Bytes kTag1 = bytesOf({0, 0, 0, 0, 0, 0, 0, 1});
const Bytes kTag9 = bytesOf({0, 0, 0, 0, 0, 0, 0, 9});

TEST(OscDecoder, ReadsBundles) {
  const osc_decoder::Message a{"/a", ",", {}};
  struct Case {
    const char* Label;
    Bytes Input;
    osc_decoder::Bundle Expected;
  };
  const Case cases[] = {
      {"empty", join({kHeader, kTag1}), {1, {}}},
      {"one message",
       join({kHeader, bytesOf({1, 2, 3, 4, 5, 6, 7, 8}), kSize8, kMessageA}),
       {0x0102030405060708, {a}}},
      {"a nested bundle with the same tag",
       join({kHeader, kTag9, bytesOf({0, 0, 0, 28}), kHeader, kTag9, kSize8, kMessageA, kSize8,
             kMessageA}),
       {9, {osc_decoder::Bundle{9, {a}}, a}}},
  };
  for (const Case& c : cases) {
    osc_decoder::DecodedPacket decoded = osc_decoder::decodePacket(c.Input);
    ASSERT_TRUE(decoded.Packet) << c.Label << ": " << decoded.Error;
    EXPECT_EQ(*decoded.Packet, osc_decoder::Packet{c.Expected}) << c.Label;
  }
  osc_decoder::DecodedPacket message = osc_decoder::decodePacket(kMessageA);
  ASSERT_TRUE(message.Packet) << message.Error;
  EXPECT_EQ(*message.Packet, osc_decoder::Packet{a});
}

TEST(OscDecoder, RejectsMalformedBundles) {
  struct Malformed {
    const char* Label;
    Bytes Input;
    const char* Reason;
  };
  const Malformed cases[] = {
      {"other header", bytesOf({0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x73, 0, 0, 0, 0}),
       "a packet beginning with # is not #bundle"},
      {"odd length", join({kHeader, bytesOf({0, 0})}), "length is not a multiple of 4"},
      {"time tag cut short", join({kHeader, bytesOf({0, 0, 0, 1})}), "bundle time tag missing"},
      {"zero size", join({kHeader, kTag1, bytesOf({0, 0, 0, 0})}),
       "element 1: size is not positive"},
      {"negative size", join({kHeader, kTag1, bytesOf({0xff, 0xff, 0xff, 0xf8}), kMessageA}),
       "element 1: size is not positive"},
      {"size not a multiple of 4", join({kHeader, kTag1, bytesOf({0, 0, 0, 6}), kMessageA}),
       "element 1: size is not a multiple of 4"},
      {"size beyond the bundle", join({kHeader, kTag1, bytesOf({0, 0, 0, 12}), kMessageA}),
       "element 1: size beyond the bundle"},
      {"element that is no message",
       join({kHeader, kTag1, kSize8, kMessageA, bytesOf({0, 0, 0, 4, 0x61, 0, 0, 0})}),
       "element 2: address does not begin with /"},
      {"nested tag earlier",
       join({kHeader, kTag9, bytesOf({0, 0, 0, 16}), kHeader, bytesOf({0, 0, 0, 0, 0, 0, 0, 8})}),
       "element 1: bundle time tag earlier than its enclosing bundle's"},
      {"fault deep inside",
       join({kHeader, kTag1, bytesOf({0, 0, 0, 28}), kHeader, kTag1, kSize8,
             bytesOf({0x2f, 0x61, 0, 0, 0x2c, 0x69, 0, 0})}),
       "element 1: element 1: data missing for tag i"},
  };
  for (const Malformed& c : cases) {
    osc_decoder::DecodedPacket decoded = osc_decoder::decodePacket(c.Input);
    EXPECT_FALSE(decoded.Packet) << c.Label;
    EXPECT_EQ(decoded.Error, c.Reason) << c.Label;
  }
}

}  // namespace
}  // namespace tessera
