#include "core/parallel_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "core/thread.h"

namespace velmora::core {

std::size_t logical_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

struct ParallelPool::Batch {
  const std::function<void(std::size_t)>* piece = nullptr;  // the caller's, alive until it returns
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};  // the next piece to take

  std::mutex mutex;
  std::condition_variable done_cv;
  std::size_t finished = 0;
  std::exception_ptr error;  // the first piece's exception
};

ParallelPool::ParallelPool(std::size_t workers) {
  workers = std::max<std::size_t>(1, workers);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.push_back(start_thread("parallel-" + std::to_string(i), [this](std::stop_token stop) { worker_loop(stop); }));
  }
}

ParallelPool::~ParallelPool() {
  for (auto& worker : workers_) worker.request_stop();
  wake_.notify_all();
  workers_.clear();  // joins
}

ParallelPool& ParallelPool::global() {
  // Never destroyed: threads that run at exit may still hold a call.
  static ParallelPool* pool = new ParallelPool(logical_processor_count());
  return *pool;
}

void ParallelPool::work_on(Batch& batch) {
  for (;;) {
    const std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.count) return;
    std::exception_ptr error;
    try {
      (*batch.piece)(i);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(batch.mutex);
    if (error && !batch.error) batch.error = std::move(error);
    // A later failure is ours alone to drop, and is dropped before the caller can wake:
    // the exception the caller rethrows is never held by this thread once it returns.
    error = nullptr;
    if (++batch.finished == batch.count) batch.done_cv.notify_all();
  }
}

void ParallelPool::retire(const std::shared_ptr<Batch>& batch) {
  std::lock_guard lock(mutex_);
  auto at = std::find(batches_.begin(), batches_.end(), batch);
  if (at != batches_.end()) batches_.erase(at);
}

void ParallelPool::worker_loop(std::stop_token stop) {
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return !batches_.empty(); })) return;
      batch = batches_.front();
    }
    work_on(*batch);
    // Every piece of this call is taken (maybe still running elsewhere): let the next
    // call's pieces be found.
    retire(batch);
  }
}

void ParallelPool::run(std::size_t count, const std::function<void(std::size_t)>& piece) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->piece = &piece;
  batch->count = count;
  if (count > 1) {
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(batch);
    }
    if (count == 2) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }
  work_on(*batch);
  retire(batch);
  std::exception_ptr error;
  {
    std::unique_lock lock(batch->mutex);
    batch->done_cv.wait(lock, [&] { return batch->finished == batch->count; });
    // Taken out of the call's state, which a worker may still hold (and drop last) after
    // this returns: the exception is the caller's alone while it is handled.
    error = std::move(batch->error);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace velmora::core
