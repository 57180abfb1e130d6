// Date and time texts.
#pragma once

#include <chrono>
#include <string>

namespace velmora::core {

// "2025-03-07T09:15:02.123456Z" (UTC, microseconds).
std::string format_rfc3339_micros_utc(std::chrono::system_clock::time_point t);
// "2025-03-07T09:15:02.123456789Z" (UTC, nanoseconds, as the system clock gives them).
std::string format_rfc3339_nanos_utc(std::chrono::system_clock::time_point t);
// "2025-03-07T09:15:02+00:00" (UTC, whole seconds, numeric offset).
std::string format_rfc3339_seconds_utc(std::chrono::system_clock::time_point t);
// RFC 3339 in the local time zone with its offset, e.g. "2025-03-07T10:15:02.123456+01:00".
std::string format_rfc3339_micros_local(std::chrono::system_clock::time_point t);
// "2025-03-07" (UTC date).
std::string format_date_utc(std::chrono::system_clock::time_point t);
// strftime-style text in the local time zone (e.g. "%Y-%m-%d_%H-%M-%S").
std::string format_local(std::chrono::system_clock::time_point t, const char* strftime_pattern);
// RFC 3339 in UTC with the offset written "+00:00" and the fewest of 0, 3, 6 or 9
// fraction digits that show the time exactly: "2025-01-31T14:03:21.123456700+00:00",
// "2025-01-31T14:03:21.500+00:00", "2025-01-31T14:03:21+00:00".
std::string format_rfc3339_auto_utc(std::chrono::system_clock::time_point t);
// The same in the local time zone with its offset: "2026-03-02T14:05:09.250+01:00".
std::string format_rfc3339_auto_local(std::chrono::system_clock::time_point t);
// strftime-style text in UTC.
std::string format_utc(std::chrono::system_clock::time_point t, const char* strftime_pattern);

}  // namespace velmora::core
