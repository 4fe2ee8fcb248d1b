// Times of day as RFC 3339 texts in UTC to the nanosecond, as the commands write them for a
// packet's arrival ("2027-01-03T07:45:29.123456789Z") and read them back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tessera/result.h"

namespace tessera::cli {

// A UTC time to the nanosecond.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ", always nine digits of the second: the years 1678 to 2261
// that UtcTime holds.
void appendUtcTime(std::string& out, UtcTime time);

// "YYYY-MM-DDTHH:MM:SS", an optional fraction of up to 9 digits, and "Z" or an offset "+HH:MM"
// or "-HH:MM"; "t" and "z" in either case. Fails with ErrorCode::JsonLineRefused and what is
// wrong.
Result<UtcTime> readUtcTime(std::string_view text);

}  // namespace tessera::cli
