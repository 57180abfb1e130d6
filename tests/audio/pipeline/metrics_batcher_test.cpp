// The chunk metrics batcher: summaries of batches, flushed by size, by the wait that
// restarts after every record, and at the end of the channel.
#include <gtest/gtest.h>

#include <thread>

#include "audio/pipeline/batch_processor.h"

namespace velmora::audio {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Checks the reduction of a batch to one summary by direct calls, and the batching itself by
// sending records through a channel to a batcher on another thread and reading the list it fills.
// Seeing a summary while a sender is still open is what tells a flush by size or by time from the
// one at the end. A record lasts its samples / 48 in milliseconds, so the default 480 samples are
// 10 ms.
ChunkMetrics record(Clock::time_point at, std::uint64_t id = 0, std::uint64_t samples = 480, float level = 0.1f) {
  return ChunkMetrics{at, id, samples, static_cast<double>(samples) / 48.0, level};
}

struct SummaryCase {
  const char* name;
  std::vector<ChunkMetrics> batch;
  BatchMetrics expected;
};

std::ostream& operator<<(std::ostream& os, const SummaryCase& c) { return os << c.name; }

class Summary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, ReducesTheBatch) {
  const auto& c = GetParam();
  const BatchMetrics got = summarize_batch(c.batch);
  EXPECT_EQ(got.span, c.expected.span);
  EXPECT_EQ(got.chunk_count, c.expected.chunk_count);
  EXPECT_EQ(got.total_samples, c.expected.total_samples);
  EXPECT_DOUBLE_EQ(got.total_duration_ms, c.expected.total_duration_ms);
  EXPECT_DOUBLE_EQ(got.chunks_per_second, c.expected.chunks_per_second);
  // Compared exactly: the expected mean of "Several" is added up in float in the order of the
  // batch, so a sum in another order or precision could differ in its last bit.
  EXPECT_EQ(got.mean_level, c.expected.mean_level);
}

const Clock::time_point t0{};

// "Several" spans 250 ms from its first record to its last, so its 3 chunks make 3 / 0.25 s = 12
// per second. Without a positive span the rate is 0, not a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Metrics, Summary,
    ::testing::Values(
        SummaryCase{"Empty", {}, BatchMetrics{}},
        SummaryCase{"Single", {record(t0, 1, 480, 0.25f)}, BatchMetrics{std::chrono::nanoseconds(0), 1, 480, 10.0, 0.0, 0.25f}},
        SummaryCase{"Several",
                    {record(t0, 1, 480, 0.1f), record(t0 + milliseconds(100), 2, 960, 0.2f),
                     record(t0 + milliseconds(250), 3, 480, 0.4f)},
                    BatchMetrics{milliseconds(250), 3, 1920, 40.0, 12.0, (0.1f + 0.2f + 0.4f) / 3.0f}},
        // The last record taken before the first: the span is never negative.
        SummaryCase{"LastBeforeFirst",
                    {record(t0 + milliseconds(300), 1), record(t0, 2)},
                    BatchMetrics{std::chrono::nanoseconds(0), 2, 960, 20.0, 0.0, 0.1f}}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits until `list` holds at least `n` summaries (false after a generous deadline).
bool wait_for_batches(const BatchMetricsList& list, std::size_t n) {
  // Well short of the 60 s wait some tests set, so a summary seen in time there was not flushed by
  // the wait.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (list.size() < n) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

struct Batcher {
  explicit Batcher(std::size_t batch_size, Clock::duration max_wait) {
    auto [tx, rx] = core::unbounded_channel<ChunkMetrics>();
    sender = std::move(tx);
    // Started in the constructor's body, when the list and the sender are set. The lambda is
    // mutable so that it can move its receiver on, and its copy of the shared pointer keeps the
    // list alive for the thread.
    thread = std::jthread([rx = std::move(rx), list = list, batch_size, max_wait]() mutable {
      run_metrics_batcher(std::move(rx), list, batch_size, max_wait);
    });
  }
  // A failed assertion returns from this helper, not from the test that calls it.
  void send(std::uint64_t id) { ASSERT_TRUE(sender.try_send(record(Clock::now(), id)).has_value()); }
  void close_and_join() {
    // The close comes first: it makes the batcher flush what is pending and return. A join before
    // it would wait on a thread that still waits for records.
    sender.close();
    thread.join();
  }
  std::shared_ptr<BatchMetricsList> list = std::make_shared<BatchMetricsList>();
  core::Sender<ChunkMetrics> sender;
  std::jthread thread;
};

TEST(MetricsBatcher, FlushesEveryFullBatchAndTheRestAtTheEnd) {
  Batcher b(50, std::chrono::seconds(60));  // the wait never runs out here
  std::uint64_t id = 0;
  for (int i = 0; i < 50; ++i) b.send(id++);
  ASSERT_TRUE(wait_for_batches(*b.list, 1));
  for (int i = 0; i < 50; ++i) b.send(id++);
  ASSERT_TRUE(wait_for_batches(*b.list, 2));
  // 20 are too few for a full batch, so the third summary can come only from the close.
  for (int i = 0; i < 20; ++i) b.send(id++);
  b.close_and_join();

  const auto batches = b.list->snapshot();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].chunk_count, 50u);
  EXPECT_EQ(batches[1].chunk_count, 50u);
  EXPECT_EQ(batches[2].chunk_count, 20u);
  EXPECT_EQ(batches[2].total_samples, 20u * 480u);
}

TEST(MetricsBatcher, ALoneRecordIsFlushedWhenTheWaitRunsOut) {
  Batcher b(50, milliseconds(100));
  b.send(1);
  // The sender is still open and 1 record is far from 50, so this summary comes from the 100 ms
  // wait.
  ASSERT_TRUE(wait_for_batches(*b.list, 1));
  b.close_and_join();  // nothing pending: no further summary

  const auto batches = b.list->snapshot();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].chunk_count, 1u);
  EXPECT_EQ(batches[0].span, std::chrono::nanoseconds(0));
  EXPECT_EQ(batches[0].chunks_per_second, 0.0);
}

TEST(MetricsBatcher, TheWaitRestartsAfterEveryRecord) {
  const auto max_wait = milliseconds(300);
  Batcher b(50, max_wait);
  // Records closer together than the wait, for longer than the wait.
  Clock::duration longest_gap{};
  auto last = Clock::now();
  // Ten records about 60 ms apart take some 600 ms, twice the wait. Were the wait counted from the
  // first record, the batch would be cut after 300 ms and there would be more than one summary.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(milliseconds(60));
    b.send(static_cast<std::uint64_t>(i));
    const auto now = Clock::now();
    longest_gap = std::max(longest_gap, now - last);
    last = now;
  }
  ASSERT_TRUE(wait_for_batches(*b.list, 1));  // the pause after the last record
  b.close_and_join();

  const auto batches = b.list->snapshot();
  std::uint64_t total = 0;
  for (const auto& m : batches) total += m.chunk_count;
  // Holds on a slow machine too: a late record may split the batch, but none is lost or counted
  // twice.
  EXPECT_EQ(total, 10u);
  // Gaps are measured on the sending side; the limit leaves 50 ms below the wait for delays on the
  // batcher's side.
  if (longest_gap < milliseconds(250)) {  // the machine kept the pace
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].chunk_count, 10u);
    EXPECT_GT(batches[0].chunks_per_second, 0.0);
  }
}

TEST(MetricsBatcher, AnEmptyBatchAtTheEndAddsNothing) {
  Batcher b(50, milliseconds(50));
  // The close finds no record pending. Although summarize_batch gives a default summary for an
  // empty batch, the list must stay empty.
  b.close_and_join();
  EXPECT_EQ(b.list->size(), 0u);
}

TEST(MetricsBatcher, StartedBatcherEndsWithItsLastSender) {
  auto handle = start_metrics_batcher(4, std::chrono::seconds(60));
  EXPECT_EQ(handle.batch_size, 4u);
  EXPECT_EQ(handle.max_wait, std::chrono::seconds(60));
  for (std::uint64_t id = 0; id < 6; ++id) ASSERT_TRUE(handle.sender.try_send(record(Clock::now(), id)).has_value());
  // The copy keeps the channel open when the handle's own sender closes, so the 2 records beyond
  // the batch of 4 stay pending until the copy closes too.
  auto copy = handle.sender;
  handle.sender.close();
  ASSERT_TRUE(wait_for_batches(*handle.batches, 1));  // the full batch of 4
  copy.close();                                       // the last sender: the 2 pending go out
  // The test joins no thread here, so it waits for the list to grow instead.
  ASSERT_TRUE(wait_for_batches(*handle.batches, 2));
  const auto batches = handle.batches->snapshot();
  EXPECT_EQ(batches[0].chunk_count, 4u);
  EXPECT_EQ(batches[1].chunk_count, 2u);
}

}  // namespace
}  // namespace velmora::audio
