/*
 * Starts threads through start_thread and lets them report from inside, by promise, what they see:
 * their names, their stack size and whether a stop was asked. The handle that start_thread returns
 * requests a stop and joins when it goes out of scope, and the tests rely on this to keep the
 * promises captured by reference alive. sleep_until is checked for both ways it can end.
 */
#include "core/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "support/temp_dir.h"

using namespace velmora::core;

namespace {
// gettid names the calling thread, so this has to run on the thread in question. The kernel ends
// the name with a newline, which is removed.
std::string os_name_of_current_thread() {
  std::string comm = velmora::testing::read_file("/proc/self/task/" + std::to_string(gettid()) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}
}  // namespace

TEST(Threads, NamedForTheSystemAndForReports) {
  struct Case {
    std::string name;
    std::string os_name;
  };
  // The third name shows the cut: "übersetzung-l" takes 14 bytes because ü needs two, and the two
  // bytes of ä would end at 16, so the whole letter is dropped.
  const Case cases[] = {
      {"log-writer", "log-writer"},
      {"transcription-worker", "transcription-w"},       // the system keeps 15 bytes
      {"übersetzung-läuft", "übersetzung-l"},            // never half a character
  };
  for (const auto& c : cases) {
    std::promise<std::pair<std::string, std::string>> seen;
    auto t = start_thread(c.name, [&](std::stop_token) { seen.set_value({os_name_of_current_thread(), current_thread_name()}); });
    auto [os_name, report_name] = seen.get_future().get();
    EXPECT_EQ(os_name, c.os_name);
    EXPECT_EQ(report_name, c.name);
    EXPECT_EQ(thread_name_for_os(c.name), c.os_name);
  }
}

TEST(Threads, StackSizeAndStopRequest) {
  std::promise<std::size_t> stack;
  std::promise<void> stopped;
  {
    auto t = start_thread(
        "app-context",
        [&](std::stop_token stop) {
          // Asks for the attributes of the running thread, not for those it was requested with.
          // The size is compared with "at least" because the system may round it up.
          pthread_attr_t attr;
          pthread_getattr_np(pthread_self(), &attr);
          std::size_t size = 0;
          pthread_attr_getstacksize(&attr, &size);
          pthread_attr_destroy(&attr);
          stack.set_value(size);
          while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          stopped.set_value();
        },
        8 * 1024 * 1024);
    EXPECT_GE(stack.get_future().get(), 8u * 1024 * 1024);
  }  // the handle asks the thread to stop and joins it
  // A wait of zero seconds succeeds only if the thread has already finished, which proves that
  // leaving the block joined it.
  EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(Threads, ASleepEndsAtItsDeadlineOrWhenItsStopIsAsked) {
  std::stop_source never;
  // False means that the deadline was reached, true that a stop was asked.
  EXPECT_FALSE(sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5), never.get_token()));

  // A stop asked while the thread sleeps wakes it long before its deadline of an hour.
  std::promise<bool> woken;
  auto t = start_thread("sleeper", [&](std::stop_token stop) {
    woken.set_value(sleep_until(std::chrono::steady_clock::now() + std::chrono::hours(1), stop));
  });
  // The request may arrive before the thread has begun to sleep; the result has to be true in that
  // case as well.
  t.request_stop();
  EXPECT_TRUE(woken.get_future().get());

  std::stop_source asked;
  asked.request_stop();
  // This deadline never comes, so only noticing the earlier request lets the call return.
  EXPECT_TRUE(sleep_until(std::chrono::steady_clock::time_point::max(), asked.get_token()));
}
