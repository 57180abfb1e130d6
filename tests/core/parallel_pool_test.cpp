// The data-parallel pool: every piece runs once, callers help, failures come back.
#include "core/parallel_pool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

TEST(ParallelPool, RunsEveryPieceExactlyOnceOnSeveralThreads) {
  ParallelPool pool(4);
  EXPECT_EQ(pool.worker_count(), 4u);
  for (std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
    std::vector<std::atomic<int>> runs(count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    pool.run(count, [&](std::size_t i) {
      runs[i].fetch_add(1);
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      if (count == 7) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " pieces, piece " << i;
    if (count == 7) {
      EXPECT_GT(threads.size(), 1u);  // slow pieces spread over the workers
    }
  }
}

TEST(ParallelPool, ConcurrentAndNestedCallsFinish) {
  ParallelPool pool(2);
  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      pool.run(8, [&](std::size_t) {
        // A piece that splits its own work again: the caller helps, so it cannot wait forever.
        pool.run(3, [&](std::size_t) { total.fetch_add(1); });
      });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 4 * 8 * 3);
}

TEST(ParallelPool, TheFirstFailureIsRethrownAfterEveryPieceRan) {
  ParallelPool pool(3);
  std::atomic<int> ran{0};
  try {
    pool.run(50, [&](std::size_t i) {
      ran.fetch_add(1);
      if (i == 10) throw std::runtime_error("piece 10 failed");
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "piece 10 failed");
  }
  EXPECT_EQ(ran.load(), 50);
  // The pool still works afterwards.
  std::atomic<int> again{0};
  pool.run(5, [&](std::size_t) { again.fetch_add(1); });
  EXPECT_EQ(again.load(), 5);
}

// The caller reads the exception it caught while the workers end their part of the call:
// none of them may still hold it then (ThreadSanitizer watches this one).
TEST(ParallelPool, ACaughtExceptionIsTheCallersAloneWhileTheWorkersFinish) {
  ParallelPool pool(3);
  for (int round = 0; round < 200; ++round) {
    const std::size_t failing = static_cast<std::size_t>(round % 4);
    try {
      pool.run(4, [&](std::size_t i) {
        if (i == failing || i == 3 - failing) throw std::runtime_error("piece " + std::to_string(i) + " failed");
      });
      ADD_FAILURE() << "no exception in round " << round;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what == "piece " + std::to_string(failing) + " failed" ||
                  what == "piece " + std::to_string(3 - failing) + " failed")
          << what;
    }
  }
}

TEST(ParallelPool, GlobalPoolHasOneWorkerPerProcessorOfTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(logical_processor_count(), static_cast<std::size_t>(CPU_COUNT(&set)));
  EXPECT_EQ(ParallelPool::global().worker_count(), logical_processor_count());
  EXPECT_EQ(&ParallelPool::global(), &ParallelPool::global());
}

}  // namespace
}  // namespace velmora::core
