#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <vector>

#include "core/channel.h"
#include "support/gate.h"

using namespace velmora::core;
using namespace std::chrono_literals;

namespace {
// Generous: only reached when something is broken.
constexpr auto kDeadline = 20s;
}  // namespace

TEST(Runtime, TaskResultsAndFailures) {
  Runtime rt(Runtime::Options{.task_threads = 2});
  EXPECT_EQ(*rt.spawn([] { return 41 + 1; }).wait_for(kDeadline), 42);
  EXPECT_TRUE(rt.spawn_blocking([] {}).wait_for(kDeadline).has_value());

  auto failed = rt.spawn([]() -> int { throw std::runtime_error("decoder gave up"); }).wait_for(kDeadline);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, TaskError::Kind::Failed);
  EXPECT_EQ(failed.error().message, "decoder gave up");
  auto odd = rt.spawn_blocking([] { throw 7; }).wait_for(kDeadline);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind, TaskError::Kind::Failed);

  // The pool goes on after a failure.
  EXPECT_EQ(*rt.spawn([] { return 1; }).wait_for(kDeadline), 1);
}

TEST(Runtime, WaitTimesOutAndIsCancelledByStopToken) {
  Runtime rt(Runtime::Options{.task_threads = 2});
  std::latch release(1);
  auto task = rt.spawn_blocking([&] {
    release.wait();
    return 5;
  });
  auto timed = task.wait_for(20ms);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, TaskError::Kind::TimedOut);

  std::stop_source stop;
  auto canceller = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  auto cancelled = task.wait(stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, TaskError::Kind::Cancelled);
  canceller.get();

  // Neither ended the task itself.
  EXPECT_FALSE(task.ready());
  release.count_down();
  EXPECT_EQ(*task.wait_for(kDeadline), 5);
}

TEST(Runtime, OnCompleteRunsOnceWhetherAddedBeforeOrAfterTheEnd) {
  Runtime rt(Runtime::Options{.task_threads = 2});
  std::latch release(1);
  auto task = rt.spawn([&] {
    release.wait();
    return std::string("done");
  });
  std::promise<std::string> before;
  task.on_complete([&](const auto& r) { before.set_value(*r); });
  release.count_down();
  EXPECT_EQ(before.get_future().get(), "done");
  std::string after;
  task.on_complete([&](const auto& r) { after = *r; });
  EXPECT_EQ(after, "done");  // already ended: called at once on this thread
}

// Long work never delays a short one: with more long tasks than the pools have threads
// (the blocking pool already holding idle workers, the task pool misused for blocking
// work), a short task on either pool is still answered while every long task waits.
TEST(Runtime, ShortTaskAnsweredWhileLongTasksOutnumberThreads) {
  Runtime rt(Runtime::Options{.task_threads = 2});
  // Leave idle workers behind in the blocking pool.
  std::vector<Task<void>> warm;
  for (int i = 0; i < 4; ++i) warm.push_back(rt.spawn_blocking([] {}));
  for (auto& t : warm) ASSERT_TRUE(t.wait_for(kDeadline));

  std::latch release(1);
  std::atomic<int> long_started{0};
  std::vector<Task<void>> long_tasks;
  for (int i = 0; i < 12; ++i) {
    long_tasks.push_back(rt.spawn_blocking([&] {
      ++long_started;
      release.wait();
    }));
  }
  auto short_blocking = rt.spawn_blocking([] { return 1; }).wait_for(kDeadline);
  ASSERT_TRUE(short_blocking) << "a short blocking task waited behind long ones";

  for (int i = 0; i < 6; ++i) {
    long_tasks.push_back(rt.spawn([&] {
      ++long_started;
      release.wait();
    }));
  }
  auto short_task = rt.spawn([] { return 2; }).wait_for(kDeadline);
  ASSERT_TRUE(short_task) << "a short task waited behind long ones";
  EXPECT_EQ(*short_task, 2);

  release.count_down();
  for (auto& t : long_tasks) EXPECT_TRUE(t.wait_for(kDeadline));
  EXPECT_EQ(long_started.load(), 18);
}

// Timers are handed to the task pool in the order they fall due, and a cancelled one
// never runs. The pool's one worker is held until every timer is set and one cancelled,
// so that neither a slow test thread nor a second worker can change what is seen.
TEST(Runtime, TimersFireInOrderUnlessCancelled) {
  Runtime rt(Runtime::Options{.task_threads = 1, .max_task_threads = 1});
  velmora::testing::Gate worker_held;
  auto holding = rt.spawn([worker_held] { worker_held.pass(); });
  ASSERT_TRUE(worker_held.wait_arrival());
  auto [tx, rx] = unbounded_channel<int>();
  auto t3 = rt.schedule_after(30ms, [tx = tx]() mutable { (void)tx.send(3); });
  auto cancelled = rt.schedule_after(10ms, [tx = tx]() mutable { (void)tx.send(99); });
  auto t1 = rt.schedule_after(1ms, [tx = tx]() mutable { (void)tx.send(1); });
  auto t2 = rt.schedule_after(15ms, [tx = tx]() mutable { (void)tx.send(2); });
  cancelled.cancel();
  tx.close();
  worker_held.open();
  std::vector<int> got;
  while (auto v = rx.recv_for(kDeadline)) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(holding.wait_for(kDeadline).has_value());
}
