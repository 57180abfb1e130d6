/*
 * Formats fixed instants in UTC and in local time and compares the exact text. Local forms depend
 * on the TZ variable of the whole process, so the test sets it, calls tzset after each change and
 * restores the old value at the end.
 */
#include "core/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace velmora::core;
using namespace std::chrono;

TEST(TimeFormat, UtcAndLocalForms) {
  auto t = sys_days{year{2025} / 3 / 7} + hours{23} + minutes{15} + seconds{2} + nanoseconds{123456789};
  EXPECT_EQ(format_rfc3339_micros_utc(t), "2025-03-07T23:15:02.123456Z");
  EXPECT_EQ(format_rfc3339_nanos_utc(t), "2025-03-07T23:15:02.123456789Z");
  EXPECT_EQ(format_rfc3339_seconds_utc(t), "2025-03-07T23:15:02+00:00");
  EXPECT_EQ(format_date_utc(t), "2025-03-07");
  // One microsecond before the epoch is a negative count. Rounding has to go down to the earlier
  // second; rounding towards zero would land in 1970.
  EXPECT_EQ(format_rfc3339_micros_utc(sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59} +
                                      microseconds{999999}),
            "1969-12-31T23:59:59.999999Z");

  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // The sign in a POSIX TZ value is reversed: -05:30 lies east of UTC. 23:15:02 becomes 04:45:02
  // on the next day, so the local date differs from the UTC one.
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  EXPECT_EQ(format_rfc3339_micros_local(t), "2025-03-08T04:45:02.123456+05:30");
  EXPECT_EQ(format_local(t, "%Y-%m-%d_%H-%M-%S"), "2025-03-08_04-45-02");
  EXPECT_EQ(format_date_utc(t), "2025-03-07");
  // The fewest of 0, 3, 6 or 9 fraction digits, with the local offset.
  EXPECT_EQ(format_rfc3339_auto_local(t), "2025-03-08T04:45:02.123456789+05:30");
  EXPECT_EQ(format_rfc3339_auto_local(floor<milliseconds>(t)), "2025-03-08T04:45:02.123+05:30");
  EXPECT_EQ(format_rfc3339_auto_local(floor<microseconds>(t)), "2025-03-08T04:45:02.123456+05:30");
  EXPECT_EQ(format_rfc3339_auto_local(sys_days{year{2026} / 3 / 2} + hours{8} + minutes{35} + seconds{9} +
                                      milliseconds{250}),
            "2026-03-02T14:05:09.250+05:30");
  setenv("TZ", "ABC+03", 1);
  tzset();
  EXPECT_EQ(format_rfc3339_micros_local(t), "2025-03-07T20:15:02.123456-03:00");
  EXPECT_EQ(format_rfc3339_auto_local(floor<seconds>(t)), "2025-03-07T20:15:02-03:00");
  // An unset TZ and an empty one mean different things, so a variable that was absent is removed
  // again.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
