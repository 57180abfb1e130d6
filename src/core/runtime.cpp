#include "core/runtime.h"

#include <algorithm>
#include <atomic>

#include "core/thread.h"

namespace velmora::core {

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_timeout, std::chrono::milliseconds grow_after)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(std::max<std::size_t>(max_threads, std::max<std::size_t>(min_threads, 1))),
      idle_timeout_(idle_timeout),
      grow_after_(grow_after) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads_; ++i) start_worker_locked();
  if (grow_after_.count() > 0) {
    supervisor_ = std::thread([this] {
      prepare_current_thread(name_ + "-sv");
      supervisor_loop();
    });
  }
}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> workers;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    supervisor_cv_.notify_all();
  }
  if (supervisor_.joinable()) supervisor_.join();
  {
    std::unique_lock lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) {
    if (w.joinable()) w.join();
  }
}

void ThreadPool::start_worker_locked() {
  ++threads_;
  ++idle_;  // counted as available until it runs, so one queued job starts one worker
  workers_.emplace_back([this] {
    prepare_current_thread(name_);
    worker_loop();
  });
}

void ThreadPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(Job{std::move(job), std::chrono::steady_clock::now()});
  // Each idle worker takes one queued job; a job beyond them needs a new worker.
  if (starving_locked()) {
    if (grow_after_.count() == 0) {
      start_worker_locked();
    } else {
      supervisor_cv_.notify_one();
    }
  }
  cv_.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ThreadPool::supervisor_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!starving_locked()) {
      supervisor_cv_.wait(lock, [&] { return stopping_ || starving_locked(); });
      continue;
    }
    auto due = jobs_.front().queued_at + grow_after_;
    if (std::chrono::steady_clock::now() < due) {
      supervisor_cv_.wait_until(lock, due);
      continue;
    }
    // The oldest job has waited long enough with every worker busy.
    start_worker_locked();
  }
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  --idle_;  // see start_worker_locked
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, idle_timeout_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke && threads_ > min_threads_) break;
      continue;
    }
    auto job = std::move(jobs_.front().fn);
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs submitted through Runtime catch their own exceptions; a raw job that throws
      // is dropped rather than ending the worker.
    }
    job = nullptr;  // release what the job holds before waiting for the next one
    lock.lock();
  }
  --threads_;
  // Threads that end while the pool lives are detached so `workers_` does not grow
  // without bound; at destruction every remaining thread is joined.
  if (!stopping_) {
    auto me = std::this_thread::get_id();
    auto it = std::find_if(workers_.begin(), workers_.end(), [&](const std::thread& t) { return t.get_id() == me; });
    if (it != workers_.end()) {
      it->detach();
      workers_.erase(it);
    }
  }
}

namespace {
std::size_t default_task_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::max<std::size_t>(n == 0 ? 2 : n, 2);
}
}  // namespace

Runtime::Runtime(Options options) {
  std::size_t task_threads = options.task_threads == 0 ? default_task_threads() : options.task_threads;
  tasks_ = std::make_unique<ThreadPool>("task-worker", task_threads, std::max(task_threads, options.max_task_threads),
                                        options.blocking_idle_timeout, options.task_grow_after);
  blocking_ = std::make_unique<ThreadPool>("blocking-worker", 0, options.max_blocking_threads,
                                           options.blocking_idle_timeout);
  timer_thread_ = start_thread("runtime-timers", [this](std::stop_token stop) { timer_loop(stop); });
}

Runtime::~Runtime() {
  timer_thread_.request_stop();
  timer_cv_.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
  blocking_.reset();
  tasks_.reset();
}

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while static objects are torn down at exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

TimerHandle Runtime::schedule_after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(timer_mutex_);
    timers_.push_back(Timer{std::chrono::steady_clock::now() + delay, timer_seq_++, std::move(fn), cancelled});
    std::push_heap(timers_.begin(), timers_.end(), std::greater<>{});
  }
  timer_cv_.notify_all();
  return TimerHandle(cancelled);
}

void Runtime::timer_loop(std::stop_token stop) {
  std::unique_lock lock(timer_mutex_);
  while (!stop.stop_requested()) {
    if (timers_.empty()) {
      timer_cv_.wait(lock, stop, [&] { return !timers_.empty(); });
      continue;
    }
    auto due = timers_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      timer_cv_.wait_until(lock, stop, due, [&] { return timers_.front().due < due; });
      continue;
    }
    std::pop_heap(timers_.begin(), timers_.end(), std::greater<>{});
    Timer timer = std::move(timers_.back());
    timers_.pop_back();
    if (!timer.cancelled->load()) {
      auto fn = std::move(timer.fn);
      auto cancelled = timer.cancelled;
      tasks_->submit([fn = std::move(fn), cancelled] {
        if (!cancelled->load()) fn();
      });
    }
  }
}

}  // namespace velmora::core
