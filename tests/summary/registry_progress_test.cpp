// The cancellation registry of summary runs and the "summary-progress" emitter.
#include <algorithm>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_test_support.h"
#include "summary/cancellation_registry.h"
#include "summary/progress_event.h"

namespace velmora::summary {
namespace {

using database::testing::LogCapture;

TEST(CancellationRegistry, OneRunPerMeetingCancelledAndRemovedOnlyByItself) {
  LogCapture::get().clear();
  SummaryCancellationRegistry registry;
  auto first = registry.register_cancellation_token("m");
  ASSERT_TRUE(first);
  // A second run of the meeting is refused and the first one is left alone.
  EXPECT_FALSE(registry.register_cancellation_token("m"));
  EXPECT_EQ(LogCapture::get().count("A summary is already being generated for meeting: m"), 1u);
  auto other = registry.register_cancellation_token("other");
  ASSERT_TRUE(other);
  EXPECT_NE(other->run_id(), first->run_id());

  // Before its row is written a run cannot be cancelled yet.
  EXPECT_EQ(registry.cancel_summary_generation("m"), std::nullopt);
  EXPECT_FALSE(first->token().stop_requested());
  first->set_run_started("T1");
  other->set_run_started("T2");

  EXPECT_EQ(registry.cancel_summary_generation("M"), std::nullopt);
  EXPECT_EQ(registry.cancel_summary_generation("m "), std::nullopt);
  EXPECT_EQ(LogCapture::get().count("No active summary generation found for meeting: M"), 1u);
  EXPECT_FALSE(first->token().stop_requested());

  EXPECT_EQ(registry.cancel_summary_generation("m"), "T1");
  EXPECT_TRUE(first->token().stop_requested());
  EXPECT_FALSE(other->token().stop_requested());
  EXPECT_TRUE(registry.contains("m"));  // removal is the run's business
  EXPECT_EQ(registry.cancel_summary_generation("m"), "T1");

  // Another run's number removes nothing.
  registry.cleanup_cancellation_token("m", other->run_id());
  EXPECT_TRUE(registry.contains("m"));
  const std::uint64_t first_id = first->run_id();
  first->release();
  EXPECT_FALSE(registry.contains("m"));
  EXPECT_EQ(registry.cancel_summary_generation("m"), std::nullopt);
  first->release();  // nothing left: no second log line
  first.reset();
  EXPECT_EQ(LogCapture::get().count("Cleaned up cancellation token for meeting: m"), 1u);
  EXPECT_EQ(LogCapture::get().count("Registered cancellation token for meeting: m"), 1u);

  // The next run of the meeting gets a fresh token; the first run's late clean-up
  // leaves it registered.
  auto next = registry.register_cancellation_token("m");
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->token().stop_requested());
  registry.cleanup_cancellation_token("m", first_id);
  EXPECT_TRUE(registry.contains("m"));
}

// A ticket gives its registration up when it goes away, however its holder leaves;
// one moved on to a new holder does so only from there.
TEST(CancellationRegistry, ATicketGivesUpItsRegistrationWhenItGoesAway) {
  SummaryCancellationRegistry registry;
  {
    auto ticket = registry.register_cancellation_token("m");
    ASSERT_TRUE(ticket);
  }
  EXPECT_FALSE(registry.contains("m"));

  EXPECT_THROW(
      {
        auto ticket = registry.register_cancellation_token("m");
        throw std::runtime_error("the run broke");
      },
      std::runtime_error);
  EXPECT_FALSE(registry.contains("m"));

  auto ticket = registry.register_cancellation_token("m");
  ASSERT_TRUE(ticket);
  std::optional<SummaryRunTicket> carried;
  carried.emplace(std::move(*ticket));
  ticket.reset();
  EXPECT_TRUE(registry.contains("m"));
  carried->set_run_started("T");
  EXPECT_EQ(registry.cancel_summary_generation("m"), "T");
  EXPECT_TRUE(carried->token().stop_requested());
  carried.reset();
  EXPECT_FALSE(registry.contains("m"));
}

// Many callers registering one meeting at once: exactly one gets the run.
TEST(CancellationRegistry, OnlyOneOfManyCallersAtOnceRegisters) {
  SummaryCancellationRegistry registry;
  for (int round = 0; round < 20; ++round) {
    const std::string id = "m" + std::to_string(round);
    std::latch go(8);
    std::vector<std::optional<SummaryRunTicket>> tickets(8);  // each caller keeps what it got
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&, i] {
        go.arrive_and_wait();
        tickets[i] = registry.register_cancellation_token(id);
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(std::count_if(tickets.begin(), tickets.end(), [](const auto& t) { return t.has_value(); }), 1) << id;
  }
}

// A transport that fails every delivery.
class BrokenSink final : public core::EventSink {
 protected:
  std::expected<void, std::string> deliver(const std::optional<std::string>&, std::string_view,
                                           const core::Json&) override {
    throw std::runtime_error("window closed");
  }
};

TEST(SummaryProgress, EmitsPayloadsInCallOrderAndOnlyWarnsOnFailure) {
  LogCapture::get().clear();
  auto sink = std::make_shared<core::RecordingEventSink>();
  SummaryProgress progress = emit_summary_progress(sink, "meeting-1");
  progress("chunk", 1, 2);
  progress("chunk", 2, 2);
  progress("final", 2, 2);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "summary-progress");
  EXPECT_EQ(events[0].window, std::nullopt);  // to every window
  EXPECT_EQ(core::dump_json(events[0].payload), R"({"meeting_id":"meeting-1","step":"chunk","index":1,"total":2})");
  EXPECT_EQ(core::dump_json(events[2].payload), R"({"meeting_id":"meeting-1","step":"final","index":2,"total":2})");

  SummaryProgress broken = emit_summary_progress(std::make_shared<BrokenSink>(), "meeting-2");
  EXPECT_NO_THROW(broken("final", 1, 1));
  EXPECT_EQ(LogCapture::get().count("Failed to emit summary progress for meeting-2: window closed"), 1u);
}

}  // namespace
}  // namespace velmora::summary
