// The cancellation registry of summary runs and the "summary-progress" emitter.
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "database/db_test_support.h"
#include "summary/cancellation_registry.h"
#include "summary/progress_event.h"

namespace velmora::summary {
namespace {

using database::testing::LogCapture;

TEST(CancellationRegistry, EntriesAreReplacedCancelledAndRemovedByExactId) {
  LogCapture::get().clear();
  SummaryCancellationRegistry registry;
  std::stop_token first = registry.register_cancellation_token("m");
  std::stop_token second = registry.register_cancellation_token("m");
  EXPECT_FALSE(first.stop_requested());  // replaced, not cancelled

  EXPECT_FALSE(registry.cancel_summary_generation("M"));
  EXPECT_FALSE(registry.cancel_summary_generation("m "));
  EXPECT_EQ(LogCapture::get().count("No active summary generation found for meeting: M"), 1u);
  EXPECT_FALSE(second.stop_requested());

  EXPECT_TRUE(registry.cancel_summary_generation("m"));
  EXPECT_TRUE(second.stop_requested());
  EXPECT_FALSE(first.stop_requested());  // the replaced run can no longer be reached
  EXPECT_TRUE(registry.contains("m"));   // removal is the task's business
  EXPECT_TRUE(registry.cancel_summary_generation("m"));

  registry.cleanup_cancellation_token("m");
  EXPECT_FALSE(registry.contains("m"));
  EXPECT_FALSE(registry.cancel_summary_generation("m"));
  registry.cleanup_cancellation_token("m");  // nothing left: no second log line
  EXPECT_EQ(LogCapture::get().count("Cleaned up cancellation token for meeting: m"), 1u);
  EXPECT_EQ(LogCapture::get().count("Registered cancellation token for meeting: m"), 2u);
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
