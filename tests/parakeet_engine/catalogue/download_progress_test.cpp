// One progress report of a file's transfer, and the event it becomes.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

#include "core/json.h"
#include "parakeet_engine/catalogue/download_events.h"
#include "parakeet_engine/catalogue/model_download.h"

namespace velmora::parakeet_engine {
namespace {

using namespace std::chrono_literals;

// Feeds fixed byte counts and made-up times to the progress reporter, then checks the report
// handed to the observer, the state left behind for the next report, and the JSON payloads built
// from such a report. Each table row gets its own state and all share one start time, so rows
// cannot affect each other and nothing waits.
TEST(FileProgressReport, FiguresFromTheBytesSoFar) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    // bytes and base are added to give the reported count; last_count is that sum at the previous
    // report.
    std::uint64_t bytes, base, total, last_count;
    std::chrono::nanoseconds elapsed;
    std::uint64_t downloaded;
    std::uint32_t progress;
    double speed;
  };
  // The sum is capped at the total: 600 + 900 becomes 1000, so the speed counts only 100 new
  // bytes. Near the largest number a plain addition would wrap round to 89. Percentages are cut,
  // not rounded: 9999 of 10000 is 99. A falling count or no elapsed time gives speed 0.
  const std::vector<Case> cases = {
      {"no_total", 500, 0, 0, 0, 1s, 0, 0, 0.0},
      {"sum_past_the_total", 600, 900, 1000, 900, 1s, 1000, 100, 100.0 / kMiB},
      {"sum_past_the_largest_number", 100, kMax - 10, kMax, 0, 1s, kMax, 100, static_cast<double>(kMax) / kMiB},
      {"just_short_of_all", 9999, 0, 10000, 0, 1s, 9999, 99, 9999.0 / kMiB},
      {"no_time_passed", 2 * kMiB, 0, 4 * kMiB, 0, 0s, 2 * kMiB, 50, 0.0},
      {"rate_since_the_last_report", kMiB, 2 * kMiB, 8 * kMiB, 2 * kMiB + kMiB / 2, 250ms, 3 * kMiB, 37, 2.0},
      {"fewer_bytes_than_last_time", 10, 0, 100, 50, 1s, 10, 10, 0.0},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    FileProgressState state(c.last_count, start);
    std::optional<ParakeetDownloadProgress> seen;
    report_parakeet_file_progress(c.bytes, c.base, c.total, state,
                                  [&](const ParakeetDownloadProgress& p) { seen = p; }, start + c.elapsed);
    ASSERT_TRUE(seen.has_value()) << c.name;
    EXPECT_EQ(seen->downloaded_bytes, c.downloaded) << c.name;
    EXPECT_EQ(seen->total_bytes, c.total) << c.name;
    EXPECT_EQ(seen->progress, c.progress) << c.name;
    EXPECT_DOUBLE_EQ(seen->speed_mbps, c.speed) << c.name;
    EXPECT_DOUBLE_EQ(seen->downloaded_mb, static_cast<double>(c.downloaded) / kMiB) << c.name;
    EXPECT_DOUBLE_EQ(seen->total_mb, static_cast<double>(c.total) / kMiB) << c.name;
    // The next report measures from this one.
    EXPECT_EQ(state.last_count, c.downloaded) << c.name;
    EXPECT_EQ(state.last_time, start + c.elapsed) << c.name;
  }
  // Without an observer only the state moves on.
  FileProgressState state(0, start);
  report_parakeet_file_progress(5, 0, 10, state, nullptr, start + 1s);
  EXPECT_EQ(state.last_count, 5u);
}

TEST(FileProgressReport, EventKeysInAlphabeticalOrder) {
  ParakeetDownloadProgress p{.downloaded_bytes = 3 * 1024 * 1024,
                             .total_bytes = 4 * 1024 * 1024,
                             .downloaded_mb = 3.0,
                             .total_mb = 4.0,
                             .speed_mbps = 1.5,
                             .progress = 75};
  EXPECT_EQ(core::dump_json(download_progress_payload("m", p)),
            R"({"downloaded_bytes":3145728,"downloaded_mb":3.0,"modelName":"m","progress":75,"speed_mbps":1.5,)"
            R"("status":"downloading","total_bytes":4194304,"total_mb":4.0})");
  // The status follows the percentage alone: the byte counts still say 3 of 4 MiB, yet 100 turns
  // it into completed.
  p.progress = 100;
  EXPECT_EQ(download_progress_payload("m", p)["status"], "completed");
  EXPECT_EQ(core::dump_json(download_cancelled_payload("m")), R"({"modelName":"m","progress":0,"status":"cancelled"})");
}

}  // namespace
}  // namespace velmora::parakeet_engine
