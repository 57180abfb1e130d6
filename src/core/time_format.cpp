/*
 * Renders system_clock times as text. The formatters first split the time into whole seconds and a
 * nanosecond remainder. Most then turn the seconds into a std::tm, in UTC or the local zone, let
 * strftime write date and time, and append fraction and offset with fmt. The microsecond UTC form
 * computes its date by calendar arithmetic instead.
 */
#include "core/time_format.h"

#include <ctime>

#include <fmt/format.h>

namespace velmora::core {
namespace {

struct Split {
  std::time_t seconds;
  long long sub_nanos;
};

Split split(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long rem = ns % 1'000'000'000;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder, which no
  // fraction field could show. Half a second before the epoch gives 0 and -500,000,000, corrected
  // here to -1 and 500,000,000.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return {static_cast<std::time_t>(secs), rem};
}

std::string strftime_text(const std::tm& tm, const char* pattern) {
  char buf[256];
  // strftime returns 0 when the text and its terminator don't fit in the buffer, so too long a
  // result comes back as an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::tm utc_tm(std::time_t s) {
  std::tm tm{};
  gmtime_r(&s, &tm);
  return tm;
}

std::tm local_tm(std::time_t s) {
  std::tm tm{};
  localtime_r(&s, &tm);
  return tm;
}

// "YYYY-MM-DDTHH:MM:SS" in UTC without the C library's time-zone machinery (every log
// record pays for this).
std::string utc_date_time(std::time_t seconds) {
  using namespace std::chrono;
  sys_seconds at{std::chrono::seconds{seconds}};
  // floor rounds towards the past, which keeps the time of day non-negative: second -1 falls on
  // 1969-12-31 with 23:59:59 left over.
  auto day_start = floor<days>(at);
  year_month_day ymd{day_start};
  hh_mm_ss hms{at - day_start};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace

std::string format_rfc3339_micros_utc(std::chrono::system_clock::time_point t) {
  auto s = split(t);
  // The division drops digits and doesn't round: 123,456,789 ns shows as .123456.
  return fmt::format("{}.{:06}Z", utc_date_time(s.seconds), s.sub_nanos / 1000);
}

std::string format_rfc3339_nanos_utc(std::chrono::system_clock::time_point t) {
  auto s = split(t);
  return fmt::format("{}.{:09}Z", strftime_text(utc_tm(s.seconds), "%Y-%m-%dT%H:%M:%S"), s.sub_nanos);
}

std::string format_rfc3339_seconds_utc(std::chrono::system_clock::time_point t) {
  auto s = split(t);
  return strftime_text(utc_tm(s.seconds), "%Y-%m-%dT%H:%M:%S") + "+00:00";
}

std::string format_rfc3339_micros_local(std::chrono::system_clock::time_point t) {
  auto s = split(t);
  std::tm tm = local_tm(s.seconds);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first because division and remainder would both carry it. An offset of
  // -12,600 seconds gives '-', 03 and 30.
  if (off < 0) off = -off;
  return fmt::format("{}.{:06}{}{:02}:{:02}", strftime_text(tm, "%Y-%m-%dT%H:%M:%S"), s.sub_nanos / 1000, sign,
                     off / 3600, (off % 3600) / 60);
}

std::string format_date_utc(std::chrono::system_clock::time_point t) {
  return strftime_text(utc_tm(split(t).seconds), "%Y-%m-%d");
}

std::string format_local(std::chrono::system_clock::time_point t, const char* pattern) {
  return strftime_text(local_tm(split(t).seconds), pattern);
}

std::string format_utc(std::chrono::system_clock::time_point t, const char* pattern) {
  return strftime_text(utc_tm(split(t).seconds), pattern);
}

std::string format_rfc3339_auto_utc(std::chrono::system_clock::time_point t) {
  auto s = split(t);
  std::string base = strftime_text(utc_tm(s.seconds), "%Y-%m-%dT%H:%M:%S");
  // The tests go from coarse to fine, so the first match is the shortest exact fraction.
  if (s.sub_nanos == 0) return base + "+00:00";
  if (s.sub_nanos % 1'000'000 == 0) return fmt::format("{}.{:03}+00:00", base, s.sub_nanos / 1'000'000);
  if (s.sub_nanos % 1'000 == 0) return fmt::format("{}.{:06}+00:00", base, s.sub_nanos / 1'000);
  return fmt::format("{}.{:09}+00:00", base, s.sub_nanos);
}

}  // namespace velmora::core

namespace velmora::core {

std::string format_rfc3339_auto_local(std::chrono::system_clock::time_point t) {
  auto s = split(t);
  std::tm tm = local_tm(s.seconds);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::string base = strftime_text(tm, "%Y-%m-%dT%H:%M:%S");
  // A whole second gets no fraction, only the offset below.
  if (s.sub_nanos == 0) {
  } else if (s.sub_nanos % 1'000'000 == 0) {
    base += fmt::format(".{:03}", s.sub_nanos / 1'000'000);
  } else if (s.sub_nanos % 1'000 == 0) {
    base += fmt::format(".{:06}", s.sub_nanos / 1'000);
  } else {
    base += fmt::format(".{:09}", s.sub_nanos);
  }
  return fmt::format("{}{}{:02}:{:02}", base, sign, off / 3600, (off % 3600) / 60);
}

}  // namespace velmora::core
