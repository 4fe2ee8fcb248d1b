/*
 * Converts between nanosecond UTC times and their fixed-layout text. Writing splits a time into
 * its calendar date and the nanoseconds since midnight, then pads each part with zeros. Reading
 * checks the characters at fixed positions first, then the optional fraction, the zone and the
 * calendar ranges, and only then adds the parts up. Nothing is kept between calls, and a refused
 * text comes back as an error that quotes it.
 */
#include "common/utc_time.h"

#include <cstdint>

#include "common/failures.h"
#include "common/text.h"

namespace tessera::cli {
namespace {

Error refused(const std::string& message) { return failure(Failure::JsonLineRefused, {message}); }

// Signs and spaces are refused, since each character must be a digit. A text too short leaves
// `value` untouched; a wrong character leaves it partly read, so it counts only after true.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Fills the buffer from the last digit back, so 7 at width 2 gives "07". The value must not be
// negative, the width must not exceed the buffer's 20, and digits beyond the width are dropped.
void appendPadded(std::string& out, std::int64_t value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

void appendUtcTime(std::string& out, UtcTime time) {
  // Rounding down, not toward zero, keeps the rest of the day from being negative before 1970: one
  // nanosecond before 1970 is 1969-12-31 with 23:59:59.999999999 left.
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{days};
  const std::int64_t nanoseconds = (time - days).count();
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t seconds = nanoseconds / kSecond;
  appendPadded(out, static_cast<int>(date.year()), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  appendPadded(out, seconds / 3600, 2);
  out += ':';
  // For 27929 seconds: 27929 / 3600 is 7, 27929 / 60 is 465 and 465 % 60 is 45, and 27929 % 60 is
  // 29, so 07:45:29.
  appendPadded(out, seconds / 60 % 60, 2);
  out += ':';
  appendPadded(out, seconds % 60, 2);
  out += '.';
  appendPadded(out, nanoseconds % kSecond, 9);
  out += 'Z';
}

Result<UtcTime> readUtcTime(std::string_view text) {
  const Error wrong =
      refused(quote(text) + " is not an RFC 3339 time such as \"2027-01-03T07:45:29.123456789Z\"");
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must stay ahead of the indexing. 20 is the 19 characters up to the seconds and
  // at least one for the zone, so text[19] exists below.
  if (!readDigits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !readDigits(text, 5, 2, month) || text[7] != '-' || !readDigits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !readDigits(text, 11, 2, hour) || text[13] != ':' ||
      !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
    return wrong;
  }
  std::size_t at = 19;
  std::int64_t nanoseconds = 0;
  if (text[at] == '.') {
    std::size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      // A tenth digit is refused rather than rounded away.
      if (digits == 9) return refused(quote(text) + " has more than 9 digits of a second");
      nanoseconds = nanoseconds * 10 + (text[at] - '0');
    }
    if (digits == 0) return wrong;
    // Scales the fraction to nanoseconds: ".5" has one digit, so 5 is multiplied by ten eight
    // times to 500000000.
    for (; digits < 9; ++digits) nanoseconds *= 10;
  }
  int offsetMinutes = 0;
  // A text that ends right after its fraction matches neither length test, so it is refused
  // without reading past the end.
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int offsetHours = 0, offsetRest = 0;
    if (!readDigits(text, at + 1, 2, offsetHours) || !readDigits(text, at + 4, 2, offsetRest) ||
        offsetHours > 23 || offsetRest > 59) {
      return wrong;
    }
    offsetMinutes = (offsetHours * 60 + offsetRest) * (text[at] == '-' ? -1 : 1);
  } else {
    return wrong;
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // The calendar check refuses days such as February 30, and a leap second written as 60 is
  // refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return wrong;
  const std::chrono::sys_days days{date};
  // Nanoseconds in 64 bits reach from 1677 to 2262.
  if (year < 1678 || year > 2261)
    return refused(quote(text) + " is outside the years 1678 to 2261");
  using std::chrono::hours, std::chrono::minutes, std::chrono::seconds;
  // The offset is subtracted, so 01:30 at +02:00 becomes 30 - 120 = -90 minutes, which carries
  // back to 23:30 of the day before. The year check must come first, because the change to
  // nanoseconds could overflow.
  return UtcTime{days} + hours{hour} + minutes{minute - offsetMinutes} + seconds{second} +
         std::chrono::nanoseconds{nanoseconds};
}

}  // namespace tessera::cli
