// A data-parallel worker pool: one computation split into independent pieces that run
// on every logical processor at once (the chunks of a long resampling, for example).
//
// This is not the runtime's task pool: a caller hands over a numbered set of pieces and
// waits until all of them are done, helping with the work while it waits. Because the
// caller takes pieces itself, a call never waits for a free worker, and a call made from
// inside a piece (or while every worker is busy with another call) still finishes.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmora::core {

// The logical processors this process may run on (its affinity mask), at least 1.
std::size_t logical_processor_count();

class ParallelPool {
 public:
  // Starts `workers` threads (at least 1), named "parallel-N".
  explicit ParallelPool(std::size_t workers);
  // Asks the workers to stop and joins them. No call may be running.
  ~ParallelPool();
  ParallelPool(const ParallelPool&) = delete;
  ParallelPool& operator=(const ParallelPool&) = delete;

  // The process-wide pool with one worker per logical processor, made on first use and
  // kept until the process ends. Safe from any thread.
  static ParallelPool& global();

  std::size_t worker_count() const { return workers_.size(); }

  // Calls `piece(i)` once for every i in [0, count), on the pool's workers and on the
  // calling thread, in no particular order, and returns when every call has returned.
  // When calls throw, the other pieces still run and the first exception caught is
  // rethrown here afterwards. Safe from several threads at once, and from inside a piece.
  void run(std::size_t count, const std::function<void(std::size_t)>& piece);

 private:
  struct Batch;
  void worker_loop(std::stop_token stop);
  static void work_on(Batch& batch);
  void retire(const std::shared_ptr<Batch>& batch);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<Batch>> batches_;  // calls whose pieces are not all taken
  std::vector<std::jthread> workers_;
};

}  // namespace velmora::core
