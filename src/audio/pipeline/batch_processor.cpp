/*
 * Gathers chunk metrics into batches on a background thread and keeps one summary for each batch.
 * Records travel through a channel to the batcher, which summarizes them when a batch is full or
 * the stream falls silent, and appends the result to a list that readers copy under a shared lock.
 * The handle and the thread share that list, so it stays valid whichever ends first. Once the last
 * sender is gone, the thread summarizes what is left and ends.
 */
#include "audio/pipeline/batch_processor.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/thread.h"

namespace velmora::audio {

void BatchMetricsList::append(const BatchMetrics& batch) {
  std::unique_lock lock(mutex_);
  batches_.push_back(batch);
}

std::vector<BatchMetrics> BatchMetricsList::snapshot() const {
  std::shared_lock lock(mutex_);
  return batches_;
}

std::size_t BatchMetricsList::size() const {
  std::shared_lock lock(mutex_);
  return batches_.size();
}

BatchMetrics summarize_batch(std::span<const ChunkMetrics> batch) {
  BatchMetrics out;
  if (batch.empty()) return out;
  // Measured from the first arrival to the last in list order, and held at zero should the times
  // run backwards.
  out.span = std::max(std::chrono::nanoseconds::zero(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             batch.back().received_at - batch.front().received_at));
  out.chunk_count = batch.size();
  float level_sum = 0.0f;
  for (const ChunkMetrics& m : batch) {
    out.total_samples += m.sample_count;
    out.total_duration_ms += m.duration_ms;
    level_sum += m.mean_level;
  }
  const double span_seconds = std::chrono::duration<double>(out.span).count();
  // Chunks received at 0, 100 and 200 ms span 0.2 s and give 3 / 0.2 = 15 per second. A single
  // chunk has no span and reports 0 instead of dividing by it.
  out.chunks_per_second = span_seconds > 0.0 ? static_cast<double>(out.chunk_count) / span_seconds : 0.0;
  out.mean_level = level_sum / static_cast<float>(out.chunk_count);
  return out;
}

void run_metrics_batcher(core::Receiver<ChunkMetrics> metrics, std::shared_ptr<BatchMetricsList> batches,
                         std::size_t batch_size, std::chrono::steady_clock::duration max_wait) {
  using Clock = std::chrono::steady_clock;
  std::vector<ChunkMetrics> batch;
  batch.reserve(batch_size);
  Clock::time_point last_flush = Clock::now();
  Clock::time_point deadline = last_flush + max_wait;

  auto flush = [&] {
    std::vector<ChunkMetrics> full = std::exchange(batch, {});
    batch.reserve(batch_size);
    batches->append(summarize_batch(full));
    last_flush = Clock::now();
  };

  for (;;) {
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    auto record = metrics.recv_for(left);
    if (record) {
      batch.push_back(*record);
      if (batch.size() >= batch_size) flush();
      // Each record pushes the deadline on, so a batch that is not full waits for silence, not for
      // its age: with a size of 50 and a wait of 1 s, ten records 0.5 s apart stay together and
      // are summarized about 1 s after the last.
      deadline = Clock::now() + max_wait;
      continue;
    }
    if (record.error() == core::RecvError::Closed) break;
    // The wait ran out with no record.
    const auto now = Clock::now();
    if (!batch.empty() && now - last_flush >= max_wait) flush();
    deadline = Clock::now() + max_wait;
  }
  if (!batch.empty()) batches->append(summarize_batch(batch));
}

MetricsBatcherHandle start_metrics_batcher(std::size_t batch_size, std::chrono::steady_clock::duration max_wait) {
  auto [sender, receiver] = core::unbounded_channel<ChunkMetrics>();
  auto batches = std::make_shared<BatchMetricsList>();
  // The receiver sits in a shared pointer because the thread's function must be copyable; the
  // batcher then moves it out and is its only user.
  auto thread = core::start_thread(
      "metrics-batcher", [receiver = std::make_shared<core::Receiver<ChunkMetrics>>(std::move(receiver)), batches,
                          batch_size, max_wait](std::stop_token) mutable {
        run_metrics_batcher(std::move(*receiver), std::move(batches), batch_size, max_wait);
      });
  // Nobody waits for the batcher: it ends once the last sender is gone.
  thread.detach();
  return MetricsBatcherHandle{std::move(sender), std::move(batches), batch_size, max_wait};
}

}  // namespace velmora::audio
