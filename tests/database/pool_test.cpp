/*
 * Runs the connection pool against a temporary SQLite database and checks its limits, its
 * retirement of connections, its rollback of abandoned transactions and its behaviour under
 * contention. Idle time and age are driven by a fake clock that is advanced by hand and followed
 * by an explicit sweep, while the wait for a free connection uses real time. A connection goes
 * back to the pool when its holder is destroyed, so the inner scopes decide when that happens. In
 * each test the directory is declared before the pool, so the pool is destroyed first.
 */
#include <thread>

#include <gtest/gtest.h>

#include "database/pool.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

using testing::open_test_database;
using testing::scalar_text;

TEST(PoolTest, WaitsForAFreeConnectionThenTimesOutWithItsText) {
  velmora::testing::TempDir dir;
  PoolOptions options;
  // This bounds both waits: the sixth acquire must use it up, while the later waiter is served
  // after about 20 ms, well inside it.
  options.acquire_timeout = std::chrono::milliseconds(200);
  auto pool = open_test_database(dir.path(), options);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    auto c = pool.acquire();
    ASSERT_TRUE(c.has_value()) << c.error().text();
    held.push_back(std::move(*c));
  }
  EXPECT_EQ(pool.size(), 5u);
  auto sixth = pool.acquire();
  ASSERT_FALSE(sixth.has_value());
  EXPECT_EQ(sixth.error().text(), "pool timed out while waiting for an open connection");

  // A waiter gets the connection that another caller gives back.
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Destroying the handle is what gives the connection back. Only this thread touches the vector
    // until the join, so it needs no lock.
    held.pop_back();
  });
  auto waited = pool.acquire();
  giver.join();
  EXPECT_TRUE(waited.has_value());
  EXPECT_EQ(pool.size(), 5u);
}

TEST(PoolTest, ClosesIdleConnectionsAndRetiresOldOnesByTheClock) {
  velmora::testing::TempDir dir;
  auto clock = std::make_shared<core::FakeClock>();
  PoolOptions options;
  options.clock = clock;
  options.sweep_interval = std::chrono::milliseconds(0);
  auto pool = open_test_database(dir.path(), options);
  {
    auto a = pool.acquire();
    auto b = pool.acquire();
    ASSERT_TRUE(a && b);
  }
  EXPECT_EQ(pool.idle_count(), 2u);
  // At 9 idle minutes both connections stay; at 9 + 2 = 11 they are closed, so the idle limit lies
  // between.
  clock->advance(std::chrono::minutes(9));
  pool.sweep();
  EXPECT_EQ(pool.idle_count(), 2u);
  clock->advance(std::chrono::minutes(2));
  pool.sweep();
  EXPECT_EQ(pool.size(), 0u);

  // A connection in steady use is still retired after 30 minutes.
  auto first = pool.acquire();
  ASSERT_TRUE(first.has_value());
  auto* handle = (*first)->handle();
  // Overwriting the result with an error destroys the held connection handle and so returns it;
  // the raw pointer is kept only for comparison.
  first = std::unexpected(DatabaseError::pool_closed());
  for (int i = 0; i < 3; ++i) {
    // Each use restarts the idle time, so three 9-minute steps bring the same connection to an age
    // of 27 minutes. The last 4 make 31, with only 4 of them idle, so age alone explains its
    // retirement.
    clock->advance(std::chrono::minutes(9));
    auto c = pool.acquire();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ((*c)->handle(), handle);
  }
  clock->advance(std::chrono::minutes(4));
  pool.sweep();
  EXPECT_EQ(pool.size(), 0u);
}

TEST(PoolTest, TransactionGoingAwayOpenIsRolledBack) {
  velmora::testing::TempDir dir;
  auto pool = open_test_database(dir.path());
  {
    auto tx = pool.begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE((*tx)->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", "m",
                               "t", "c", "u")
                    .has_value());
  }
  {
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.has_value());
    // This transaction is opened by plain SQL, with no transaction object to end it, so returning
    // the connection has to undo it.
    ASSERT_TRUE((*conn)->execute_script("BEGIN IMMEDIATE; INSERT INTO meetings (id, title, created_at, updated_at) "
                                        "VALUES ('n', 't', 'c', 'u');")
                    .has_value());
  }
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM meetings"), "0");
  // The connections are usable again: no transaction was left open on them.
  auto tx = pool.begin();
  ASSERT_TRUE(tx.has_value()) << tx.error().text();
}

TEST(PoolTest, EightThreadsReadAndWriteWithoutLockErrors) {
  velmora::testing::TempDir dir;
  auto pool = open_test_database(dir.path());
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::mutex error_mutex;
  std::string first_error;
  // The counter is atomic; the mutex guards only the text, which the main thread reads after
  // joining.
  auto fail = [&](const DatabaseError& e) {
    ++failures;
    std::lock_guard lock(error_mutex);
    if (first_error.empty()) first_error = e.text();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string id = "m-" + std::to_string(t) + "-" + std::to_string(i);
        // Read, then write, in one transaction: the pattern that breaks with deferred
        // transactions under write-ahead logging.
        {
          auto tx = pool.begin();
          // Leaving the round here destroys an uncommitted transaction, so a failed round adds no
          // row.
          if (!tx) { fail(tx.error()); continue; }
          auto count = (*tx)->fetch_optional("SELECT COUNT(*) FROM meetings");
          if (!count) { fail(count.error()); continue; }
          auto ins = (*tx)->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
                                    id, "t", "c", "u");
          if (!ins) { fail(ins.error()); continue; }
          if (auto c = tx->commit(); !c) fail(c.error());
        }
        auto read = pool.fetch_all("SELECT id FROM meetings WHERE id LIKE 'm-%' LIMIT 5");
        if (!read) fail(read.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  // Thread and round numbers make each id unique, so 8 * 40 = 320 rows must exist.
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM meetings"), std::to_string(kThreads * kRounds));
  EXPECT_LE(pool.size(), 5u);
}

}  // namespace
}  // namespace velmora::database
