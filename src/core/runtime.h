// The asynchronous runtime: a task pool, an elastic blocking pool and timers.
//
// Which pool to use:
// - `spawn`: short work that never waits on anything slow (most command handlers, event
//   fan-out). The pool has one thread per core; as a safety net it adds a worker when
//   a task has waited 5 ms with every worker busy, but blocking work belongs below.
// - `spawn_blocking`: anything that may block or run long: files, SQLite, decoding,
//   model loading, HTTP requests, channel receives, waits on other tasks. The pool grows
//   on demand (up to a generous cap) and shrinks when idle, so long work never delays a
//   short command.
// - Loops that live as long as a recording (pipeline, saver, transcription worker) get
//   their own named thread through `start_thread` (core/thread.h), not a pool.
//
// An exception escaping a task becomes that task's failure (`TaskError`); it never ends
// the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <atomic>
#include <cstdint>
#include <vector>

namespace velmora::core {

struct TaskError {
  enum class Kind { Failed, TimedOut, Cancelled };
  Kind kind = Kind::Failed;
  std::string message;  // for Failed: the exception's text
};

namespace detail {

template <class R>
struct TaskState {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  std::mutex mutex;
  std::condition_variable_any done_cv;
  std::optional<std::expected<Value, TaskError>> result;
  std::vector<std::function<void(const std::expected<Value, TaskError>&)>> continuations;

  void complete(std::expected<Value, TaskError> r) {
    std::vector<std::function<void(const std::expected<Value, TaskError>&)>> conts;
    {
      std::lock_guard lock(mutex);
      result = std::move(r);
      conts.swap(continuations);
    }
    done_cv.notify_all();
    for (auto& c : conts) c(*result);
  }
};

}  // namespace detail

// Handle to a task's result. Copyable; dropping every handle does not cancel the task.
template <class R>
class Task {
 public:
  using Value = typename detail::TaskState<R>::Value;
  using Result = std::expected<Value, TaskError>;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<R>> state) : state_(std::move(state)) {}

  bool valid() const { return static_cast<bool>(state_); }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Blocks until the task ends (or `stop` fires: Cancelled).
  Result wait(std::stop_token stop = {}) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->done_cv.wait(lock, stop, [&] { return state_->result.has_value(); })) {
      return std::unexpected(TaskError{TaskError::Kind::Cancelled, "cancelled"});
    }
    return *state_->result;
  }

  // Blocks at most `timeout` (TimedOut).
  template <class Rep, class Period>
  Result wait_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->done_cv.wait_for(lock, stop, timeout, [&] { return state_->result.has_value(); })) {
      if (stop.stop_requested()) return std::unexpected(TaskError{TaskError::Kind::Cancelled, "cancelled"});
      return std::unexpected(TaskError{TaskError::Kind::TimedOut, "timed out"});
    }
    return *state_->result;
  }

  // Calls `fn(result)` when the task ends: at once on this thread when it has already
  // ended, otherwise on the thread that finishes it.
  void on_complete(std::function<void(const Result&)> fn) const {
    std::unique_lock lock(state_->mutex);
    if (state_->result) {
      lock.unlock();
      fn(*state_->result);
      return;
    }
    state_->continuations.push_back(std::move(fn));
  }

 private:
  std::shared_ptr<detail::TaskState<R>> state_;
};

// A pool of worker threads between `min_threads` and `max_threads`; idle threads above
// the minimum end after `idle_timeout`. Jobs start in submission order.
//
// Growth: a job that finds no idle worker gets a new worker (below `max_threads`) at
// once when `grow_after` is zero; otherwise only when it has waited `grow_after` while
// every worker stayed busy. Either way a job never waits behind long-running jobs for
// more than about `grow_after` while the pool is below its maximum.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle_timeout,
             std::chrono::milliseconds grow_after = std::chrono::milliseconds(0));
  ~ThreadPool();  // runs what is queued, then joins every worker
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);
  std::size_t thread_count() const;

 private:
  struct Job {
    std::function<void()> fn;
    std::chrono::steady_clock::time_point queued_at;
  };
  void worker_loop();
  void supervisor_loop();
  void start_worker_locked();
  bool starving_locked() const { return jobs_.size() > idle_ && threads_ < max_threads_ && !stopping_; }

  std::string name_;
  std::size_t min_threads_, max_threads_;
  std::chrono::milliseconds idle_timeout_;
  std::chrono::milliseconds grow_after_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable supervisor_cv_;
  std::deque<Job> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // workers waiting for a job, or started and not yet running
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread supervisor_;
};

// Cancels a scheduled timer when `cancel()` is called (dropping it does not cancel).
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  void cancel() {
    if (cancelled_) cancelled_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Runtime {
 public:
  struct Options {
    std::size_t task_threads = 0;          // 0: one per core (at least 2)
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds blocking_idle_timeout{10'000};
    // The task pool adds a worker when a task has waited this long with every worker
    // busy (a guard against tasks that block where they should not), up to
    // `max_task_threads`; the extra workers end after `blocking_idle_timeout` idle.
    std::chrono::milliseconds task_grow_after{5};
    std::size_t max_task_threads = 256;
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on first use.
  static Runtime& global();

  template <class F>
  auto spawn(F&& fn) -> Task<std::invoke_result_t<F>> {
    return submit_to(*tasks_, std::forward<F>(fn));
  }

  template <class F>
  auto spawn_blocking(F&& fn) -> Task<std::invoke_result_t<F>> {
    return submit_to(*blocking_, std::forward<F>(fn));
  }

  // Runs `fn` on the task pool after `delay`, unless cancelled first. `fn` must be short
  // (hand blocking work to `spawn_blocking`).
  TimerHandle schedule_after(std::chrono::steady_clock::duration delay, std::function<void()> fn);

  ThreadPool& task_pool() { return *tasks_; }

 private:
  template <class F>
  auto submit_to(ThreadPool& pool, F&& fn) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto state = std::make_shared<detail::TaskState<R>>();
    pool.submit([state, fn = std::forward<F>(fn)]() mutable {
      using Value = typename detail::TaskState<R>::Value;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          state->complete(Value{});
        } else {
          state->complete(fn());
        }
      } catch (const std::exception& e) {
        state->complete(std::unexpected(TaskError{TaskError::Kind::Failed, e.what()}));
      } catch (...) {
        state->complete(std::unexpected(TaskError{TaskError::Kind::Failed, "unknown exception"}));
      }
    });
    return Task<R>(std::move(state));
  }

  void timer_loop(std::stop_token stop);

  std::unique_ptr<ThreadPool> tasks_;
  std::unique_ptr<ThreadPool> blocking_;

  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq;
    std::function<void()> fn;
    std::shared_ptr<std::atomic<bool>> cancelled;
    bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  std::mutex timer_mutex_;
  std::condition_variable_any timer_cv_;
  std::vector<Timer> timers_;  // a min-heap on `due`
  std::uint64_t timer_seq_ = 0;
  std::jthread timer_thread_;
};

}  // namespace velmora::core
