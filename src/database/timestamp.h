// Time stamps as the database stores them.
//
// Written forms (UTC):
//   offset form  2025-03-07T09:15:02.123456789+00:00
//   plain form   2025-03-07 09:15:02.123456789
// The fraction is left out when the nanoseconds are zero, and otherwise has 3, 6 or 9
// digits: the fewest that hold the value exactly. The offset is always +00:00, never Z.
//
// Read forms: RFC 3339 first, then a fixed list of date-time layouts (see
// timestamp.cpp), with or without a numeric offset; a text without an offset is UTC.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace velmora::database {

// A UTC point in time with nanosecond precision.
using DateTimeUtc = std::chrono::sys_time<std::chrono::nanoseconds>;

// The current time of `clock`, at the clock's own resolution (nanoseconds here).
DateTimeUtc now_utc(const core::Clock& clock);
DateTimeUtc now_utc();

std::string format_offset_form(DateTimeUtc t);
std::string format_plain_form(DateTimeUtc t);

// The instant a stored text names, or nothing when it matches no accepted form.
std::optional<DateTimeUtc> parse_timestamp_text(std::string_view text);

// INTEGER: seconds since 1970-01-01 00:00:00 UTC; nothing when the instant lies outside
// what nanoseconds in 64 bits can hold (years 1678 to 2261).
std::optional<DateTimeUtc> timestamp_from_unix_seconds(std::int64_t seconds);
// REAL: a Julian day number; nothing when out of range as above.
std::optional<DateTimeUtc> timestamp_from_julian_day(double day);

}  // namespace velmora::database
