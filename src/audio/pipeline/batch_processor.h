// Per-chunk metrics of a recording's pipeline, summarised in batches.
//
// The pipeline sends one `ChunkMetrics` record for every capture chunk it receives,
// without waiting, over an unbounded channel. The batcher groups the records into
// batches and appends one `BatchMetrics` summary per batch to a list shared with the
// pipeline. Nothing reads the list back into the recording; it lives as long as the
// pipeline holds its handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

#include "core/channel.h"

namespace velmora::audio {

// One capture chunk as the pipeline saw it.
struct ChunkMetrics {
  std::chrono::steady_clock::time_point received_at;
  std::uint64_t chunk_id = 0;
  std::uint64_t sample_count = 0;
  double duration_ms = 0.0;  // sample count / sample rate * 1000
  float mean_level = 0.0f;   // mean of |sample|
};

// The summary of one batch of records.
struct BatchMetrics {
  std::chrono::nanoseconds span{0};  // last received_at - first received_at, never negative
  std::uint64_t chunk_count = 0;
  std::uint64_t total_samples = 0;
  double total_duration_ms = 0.0;
  double chunks_per_second = 0.0;  // chunk_count / span in seconds; 0 when the span is 0
  float mean_level = 0.0f;         // mean of the records' mean levels, in single precision
};

// The summaries of one recording, behind a reader-writer lock. Safe for concurrent use.
class BatchMetricsList {
 public:
  void append(const BatchMetrics& batch);
  std::vector<BatchMetrics> snapshot() const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<BatchMetrics> batches_;
};

// Reduces a batch to its summary; an empty batch gives all zeros.
BatchMetrics summarize_batch(std::span<const ChunkMetrics> batch);

// The batcher's loop; returns when the channel has no sender left (after summarising
// what is pending). A batch is flushed when it reaches `batch_size` records, or when
// `max_wait` passes without a record and at least `max_wait` has passed since the last
// flush; the wait restarts after every record. Blocks: run it on a thread of its own.
void run_metrics_batcher(core::Receiver<ChunkMetrics> metrics, std::shared_ptr<BatchMetricsList> batches,
                         std::size_t batch_size, std::chrono::steady_clock::duration max_wait);

// What the pipeline holds of the batcher: the sending end of its channel and the list.
struct MetricsBatcherHandle {
  core::Sender<ChunkMetrics> sender;  // detached: metrics are not collected
  std::shared_ptr<BatchMetricsList> batches;
  std::size_t batch_size = 0;
  std::chrono::steady_clock::duration max_wait{};
};

// The values every recording uses.
inline constexpr std::size_t kMetricsBatchSize = 50;
inline constexpr std::chrono::seconds kMetricsMaxWait{5};

// Creates the channel and the list and starts `run_metrics_batcher` on a thread of its
// own that nobody joins: it ends by itself once every copy of the returned sender is gone.
// Throws std::system_error when the thread cannot be created.
MetricsBatcherHandle start_metrics_batcher(std::size_t batch_size = kMetricsBatchSize,
                                           std::chrono::steady_clock::duration max_wait = kMetricsMaxWait);

}  // namespace velmora::audio
