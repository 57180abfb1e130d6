// Command tasks: detached work on the runtime, one answer each, faults contained.
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "command_harness.h"

namespace velmora::commands {
namespace {

using test::Call;
using test::error_of;

// Runs commands through an in-process CommandEntry and checks on which thread they run, what they
// answer and how failures come back. Each fixture test fills a CommandTable, hands it to serve,
// sends requests and reads the Answer. Latches hold chosen handlers inside their bodies, so the
// order of events is forced and does not depend on timing. The last test exercises Reply alone.
// Unwritable stands for a result whose conversion to JSON throws.
struct Unwritable {};
void to_json(core::Json&, const Unwritable&) { throw std::runtime_error("key must be a string"); }

class TaskTest : public ::testing::Test {
 protected:
  TaskTest() {
    app_ = std::make_shared<core::AppHandle>();
    app_->events = std::make_shared<core::NullEventSink>();
  }
  // Has to come before the first use of entry_, which is null until then.
  void serve(std::shared_ptr<CommandTable> table) {
    entry_ = std::make_unique<CommandEntry>(std::move(table), app_, core::desktop_origin());
  }
  std::shared_ptr<core::AppHandle> app_;
  std::unique_ptr<CommandEntry> entry_;
};

TEST_F(TaskTest, DispatchReturnsBeforeTheHandlerEnds) {
  auto table = std::make_shared<CommandTable>();
  // Shared with the handler by value, so the latch lives until both the test and the task have let
  // go of it.
  auto release = std::make_shared<std::latch>(1);
  std::atomic<std::thread::id> handler_thread;
  table->task("slow", [release, &handler_thread] {
    handler_thread = std::this_thread::get_id();
    release->wait();
    return 7;
  });
  serve(table);
  Call call;
  entry_->handle(call.request("slow", core::Json::object()));
  // This cannot race: the handler stays in wait() until the count_down below. A dispatch that ran
  // the handler inline would hang in the call above.
  EXPECT_FALSE(call.answered());
  release->count_down();
  EXPECT_EQ(call.wait().json_text(), "7");
  EXPECT_NE(handler_thread.load(), std::this_thread::get_id());
}

TEST_F(TaskTest, ImmediateCommandsAnswerOnTheDeliveringThread) {
  auto table = std::make_shared<CommandTable>();
  // No atomic is needed here, since the handler is expected to run on this very thread inside
  // handle().
  std::thread::id handler_thread;
  table->immediate("now", [&handler_thread] {
    handler_thread = std::this_thread::get_id();
    return "done";
  });
  serve(table);
  Call call;
  entry_->handle(call.request("now", core::Json::object()));
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  EXPECT_EQ(call.wait().json_text(), R"("done")");
}

TEST_F(TaskTest, ThrowingHandlerAnswersAnErrorAndEverythingGoesOn) {
  auto table = std::make_shared<CommandTable>();
  table->task("explodes", []() -> int { throw std::runtime_error("boom"); });
  // A thrown int carries no message, so the answer holds the fixed text "internal error" where the
  // other one has "boom".
  table->immediate("explodes_now", []() -> int { throw 42; });
  table->task("fine", [] { return true; });
  serve(table);
  test::LogCapture log;
  EXPECT_EQ(error_of(test::call_entry(*entry_, "explodes", core::Json::object())), "Command explodes failed: boom");
  EXPECT_EQ(error_of(test::call_entry(*entry_, "explodes_now", core::Json::object())),
            "Command explodes_now failed: internal error");
  EXPECT_EQ(test::call_entry(*entry_, "fine", core::Json::object()).json_text(), "true");
  // "explodes" is also part of "explodes_now", so this one search counts a log line for each of
  // the two failures.
  EXPECT_EQ(log.lines_containing("explodes").size(), 2u);
}

TEST_F(TaskTest, UnwritableResultBecomesAnErrorAnswer) {
  auto table = std::make_shared<CommandTable>();
  table->task("unwritable", [] { return Unwritable{}; });
  // An empty optional is written as null without reaching the throwing to_json; a filled one does
  // reach it.
  table->task("maybe", [](bool some) { return some ? std::optional<Unwritable>(Unwritable{}) : std::nullopt; },
              arg<bool>("some"));
  serve(table);
  EXPECT_EQ(error_of(test::call_entry(*entry_, "unwritable", core::Json::object())), "key must be a string");
  EXPECT_EQ(test::call_entry(*entry_, "maybe", core::Json{{"some", false}}).json_text(), "null");
  EXPECT_EQ(error_of(test::call_entry(*entry_, "maybe", core::Json{{"some", true}})), "key must be a string");
}

TEST_F(TaskTest, LongCommandsBeyondTheWorkerCountDoNotDelayAShortOne) {
  // Four more than the pool has threads: if waiting commands used up those threads, the short
  // command would find none free and its wait would not end.
  const std::size_t long_count = app_->runtime->task_pool().thread_count() + 4;
  auto table = std::make_shared<CommandTable>();
  auto release = std::make_shared<std::latch>(1);
  auto started = std::make_shared<std::atomic<std::size_t>>(0);
  table->task("long", [release, started] {
    ++*started;
    release->wait();
    return "long";
  });
  table->task("short", [] { return "short"; });
  serve(table);

  std::vector<Call> long_calls(long_count);
  for (auto& c : long_calls) entry_->handle(c.request("long", core::Json::object()));
  Call short_call;
  entry_->handle(short_call.request("short", core::Json::object()));
  // Every long command is still running while the short one gets its answer.
  EXPECT_EQ(short_call.wait().json_text(), R"("short")");
  for (auto& c : long_calls) EXPECT_FALSE(c.answered());
  release->count_down();
  for (auto& c : long_calls) EXPECT_EQ(c.wait().json_text(), R"("long")");
  EXPECT_EQ(started->load(), long_count);
}

TEST_F(TaskTest, SameCommandRunsSideBySide) {
  auto table = std::make_shared<CommandTable>();
  // Counts two arrivals. If runs of one command were queued behind each other, the first would
  // wait for a second that could not start.
  auto both_inside = std::make_shared<std::latch>(2);
  table->task("meet", [both_inside] {
    both_inside->arrive_and_wait();  // returns only when two runs are inside at once
    return true;
  });
  serve(table);
  Call a, b;
  entry_->handle(a.request("meet", core::Json::object()));
  entry_->handle(b.request("meet", core::Json::object()));
  EXPECT_TRUE(a.wait().ok);
  EXPECT_TRUE(b.wait().ok);
}

TEST(Reply, AnswersOnceAndNeverLeavesAPageWaiting) {
  std::vector<Answer> sent;
  {
    Reply reply("cmd", [&](Answer a) { sent.push_back(std::move(a)); });
    reply.resolve(1);
    reply.reject("second answer is ignored");
    EXPECT_FALSE(reply.pending());
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].ok);
  {
    Reply dropped("forgotten", [&](Answer a) { sent.push_back(std::move(a)); });
    // Both objects end unanswered with this scope, yet sent may grow only from 1 to 2.
    Reply moved = std::move(dropped);  // the moved-from reply must not answer
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(test::error_of(sent[1]), "Command forgotten ended without an answer");
}

}  // namespace
}  // namespace velmora::commands
