// A cancel meeting a summary run's own end, each side held at the exact point by a
// gate: the run on a test thread with a fake Ollama on 127.0.0.1, the cancel command
// on the test's own thread, one real database file.
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "database/app_state.h"
#include "fake_provider.h"
#include "summary/run_commands.h"
#include "summary_run_fixture.h"
#include "support/gate.h"

namespace velmora::summary {
namespace {

using velmora::testing::Gate;
using velmora::testing::OpenAtExit;

constexpr const char* kCancelledAnswer = R"({"message":"Summary generation cancelled successfully","meeting_id":"m"})";
constexpr const char* kNothingToCancel = R"({"message":"No active summary generation to cancel","meeting_id":"m"})";

class CancelRaces : public testing::SummaryRunTest {
 protected:
  void SetUp() override {
    SummaryRunTest::SetUp();
    set_setting("ollamaEndpoint = '" + ollama.base_url() + "'");
  }
  // A new pending run of "m", registered as its start registers it, its ticket held by
  // the test in the run's place.
  std::optional<SummaryRunTicket> registered_run() {
    start_row();
    auto ticket = registry.register_cancellation_token("m");
    if (ticket) ticket->set_run_started(run_started);
    return ticket;
  }
  std::string cancel() {
    auto answer = api_cancel_summary(state, "m", registry);
    return answer ? core::dump_json(*answer) : "error: " + answer.error();
  }

  testing::FakeProvider ollama;
  database::AppState state{database::DatabaseManager(pool)};
};

// The provider's answer is arriving when the user cancels: the cancel is answered as
// done and restores the previous text, and neither the late answer nor anything else
// of the run overwrites it, nor a summary the user saves after the cancel.
TEST_F(CancelRaces, ACancelWhileTheReplyArrivesStaysCancelled) {
  Gate body_started;
  Gate release;
  testing::hold_reply_body(ollama, "# New\n\nNew text", body_started, release);
  std::jthread run_thread([&] { run("ollama"); });
  OpenAtExit opener(release);  // before the thread is joined, on any way out
  body_started.wait();

  EXPECT_EQ(cancel(), kCancelledAnswer);
  EXPECT_EQ(row("status || '|' || result"), R"(cancelled|{"markdown":"previous"})");
  EXPECT_TRUE(api_save_meeting_summary(state, "m", {{"markdown", "saved after the cancel"}}).has_value());

  release.open();
  run_thread.join();
  EXPECT_EQ(row("status || '|' || error"), "cancelled|Generation was cancelled by user");
  EXPECT_EQ(row("result"), R"({"markdown":"saved after the cancel"})");
  EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings WHERE id = 'm'"), "Old title");
  EXPECT_FALSE(registry.contains("m"));
}

// The reply has been read and the run is finishing its text (the header step) when
// the cancel lands: the cancel, first on the row, wins; the run drops its summary.
TEST_F(CancelRaces, ACancelBeforeTheSummaryIsStoredWins) {
  ollama.handle_with(nullptr);
  ollama.script({{200, testing::chat_reply("# New\n\nNew text")}});
  Gate finishing;
  Gate release;
  int lookups = 0;
  backends.get_template = [&](const std::string& id) {
    if (++lookups == 2) {  // the header step, after the processor has answered
      finishing.open();
      release.wait();
    }
    return get_template(id, folders);
  };
  std::jthread run_thread([&] { run("ollama"); });
  OpenAtExit opener(release);
  finishing.wait();

  EXPECT_EQ(cancel(), kCancelledAnswer);
  release.open();
  run_thread.join();
  EXPECT_EQ(row("status || '|' || result"), R"(cancelled|{"markdown":"previous"})");
  log::flush();
  EXPECT_EQ(logged("Summary not saved for meeting_id: m: the run was cancelled"), 1u);
  EXPECT_EQ(logged("Summary saved successfully for meeting_id: m"), 0u);
  EXPECT_FALSE(registry.contains("m"));
}

// The reply has been read and the run is finishing its text when the cancel lands, on
// a later summary and on the meeting's first one (whose heading would name the
// meeting): the cancel wins, and the meeting keeps the name it had, as the text it had.
TEST_F(CancelRaces, ACancelThatWinsKeepsTheMeetingsName) {
  struct Case {
    const char* name;
    bool had_previous_summary;
    std::string row;
  };
  const Case cases[] = {
      {"a later summary", true, R"(cancelled|{"markdown":"previous"})"},
      {"the first summary", false, "cancelled|NULL"},
  };
  ollama.handle_with(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec_or_fail(pool, "UPDATE meetings SET title = 'Old title' WHERE id = 'm'");
    start_row(c.had_previous_summary);
    ollama.script({{200, testing::chat_reply("# New\n\nNew text")}});
    Gate finishing;
    int lookups = 0;
    backends.get_template = [&](const std::string& id) {
      if (++lookups == 2) finishing.pass();  // the header step, after the processor has answered
      return get_template(id, folders);
    };
    std::jthread run_thread([&] {
      process_transcript_background(environment(), inputs("ollama", "model-x", "Hello there.", c.had_previous_summary),
                                    backends, registry);
    });
    OpenAtExit opener(finishing);
    ASSERT_TRUE(finishing.wait_arrival());

    EXPECT_EQ(cancel(), kCancelledAnswer);
    finishing.open();
    run_thread.join();
    EXPECT_EQ(row("status || '|' || IFNULL(result, 'NULL')"), c.row);
    EXPECT_EQ(scalar_text(pool, "SELECT title FROM meetings WHERE id = 'm'"), "Old title");
    EXPECT_FALSE(registry.contains("m"));
  }
}

// The run has stored its outcome but not yet given up its registration when the
// cancel comes: nothing is running any more, so nothing is cancelled.
TEST_F(CancelRaces, ACancelAfterTheOutcomeIsStoredFindsNoRun) {
  struct Case {
    const char* name;
    std::expected<MeetingSummary, SummaryError> outcome;
    std::string row;
  };
  const Case cases[] = {
      {"completed", MeetingSummary{"New text", 1}, R"(completed|{"markdown":"New text"}|NULL)"},
      {"failed", testing::failure("final report: HTTP 500"),
       R"(failed|{"markdown":"previous"}|final report: HTTP 500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ticket = registered_run();
    ASSERT_TRUE(ticket);
    record_summary_outcome(environment(), inputs("ollama"), backends, c.outcome, 1.0);
    const std::string stored = row("updated_at");

    EXPECT_EQ(cancel(), kNothingToCancel);
    EXPECT_EQ(row("status || '|' || result || '|' || IFNULL(error, 'NULL')"), c.row);
    EXPECT_EQ(row("updated_at"), stored);
  }
}

// Two callers reaching one registered run's row one after the other, as the run
// (still registered) or the cancel command: the first decides the row, the second
// changes nothing, and the cancel answers "cancelled" only when the run ends cancelled.
TEST_F(CancelRaces, TheFirstOfTwoCallersDecidesTheRow) {
  struct Case {
    const char* name;
    const char* first;   // "cancel", or the run's outcome: "completed", "failed", "cancelled"
    const char* second;
    std::string answer;  // of the cancel command (the one that is called)
    std::string row;
  };
  const Case cases[] = {
      {"two cancels", "cancel", "cancel", kCancelledAnswer, R"(cancelled|{"markdown":"previous"})"},
      {"cancel, then the run completes", "cancel", "completed", kCancelledAnswer,
       R"(cancelled|{"markdown":"previous"})"},
      {"cancel, then the run fails", "cancel", "failed", kCancelledAnswer, R"(cancelled|{"markdown":"previous"})"},
      {"cancel, then the run records it too", "cancel", "cancelled", kCancelledAnswer,
       R"(cancelled|{"markdown":"previous"})"},
      {"the run records its cancellation, then the cancel", "cancelled", "cancel", kCancelledAnswer,
       R"(cancelled|{"markdown":"previous"})"},
      {"the run fails, then the cancel", "failed", "cancel", kNothingToCancel, R"(failed|{"markdown":"previous"})"},
  };
  const auto outcome_of = [](const std::string& step) -> std::expected<MeetingSummary, SummaryError> {
    if (step == "completed") return MeetingSummary{"New text", 1};
    if (step == "failed") return testing::failure("final report: HTTP 500");
    return testing::cancellation("Summary generation was cancelled");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ticket = registered_run();
    ASSERT_TRUE(ticket);
    std::string answer;
    for (const std::string step : {c.first, c.second}) {
      if (step == "cancel") {
        answer = cancel();
      } else {
        record_summary_outcome(environment(), inputs("ollama"), backends, outcome_of(step), 1.0);
      }
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(row("status || '|' || result"), c.row);
  }
}

// After a cancel the run still ends on its own (here a built-in model that answers
// whatever the token says): until then the meeting cannot be started again, so the old
// run's late answer never meets a new run's row; once it has ended, a new start runs.
TEST_F(CancelRaces, ANewStartAfterACancelWaitsForTheOldRunToEnd) {
  Gate generating;
  Gate release;
  int calls = 0;
  backends.llm.generate_builtin = [&](auto&&...) -> std::expected<std::string, SummaryError> {
    if (++calls > 1) return "# New\n\nNew text";
    generating.open();
    release.wait();
    return "# Old\n\nOld text";
  };
  std::jthread run_thread([&] { run("builtin-ai"); });
  OpenAtExit opener(release);
  generating.wait();
  EXPECT_EQ(cancel(), kCancelledAnswer);
  EXPECT_FALSE(registry.register_cancellation_token("m").has_value());

  release.open();
  run_thread.join();
  EXPECT_EQ(row("status || '|' || result"), R"(cancelled|{"markdown":"previous"})");
  start_row();
  run("builtin-ai");
  EXPECT_EQ(row("status || '|' || result"), R"(completed|{"markdown":"New text"})");
}

}  // namespace
}  // namespace velmora::summary
