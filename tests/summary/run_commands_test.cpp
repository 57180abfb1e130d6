// The summary run commands through a full command entry, on a real database file, with
// a fake Ollama server on 127.0.0.1.
#include "summary/run_commands.h"

#include <chrono>
#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "commands/entry.h"
#include "core/app_origin.h"
#include "database/app_state.h"
#include "database/db_test_support.h"
#include "fake_provider.h"
#include "network/secure_http.h"
#include "summary/templates/loader.h"
#include "support/gate.h"

namespace velmora::summary {
namespace {

using namespace std::chrono_literals;
using database::testing::exec_or_fail;
using database::testing::LogCapture;
using database::testing::scalar_text;
using testing::chat_reply;
using testing::FakeProvider;
using velmora::testing::Gate;
using velmora::testing::OpenAtExit;

// Drives the summary commands the way a host does: each call passes through a command entry, a run
// then works in the background against a fake model server, and the tests read the outcome from
// the database and from api_get_summary. A start returns before its run ends, so tests wait until
// the row is no longer pending and the cancellation registry has let the meeting go. Tests that
// need a run in progress hold the server's answer behind a gate. Tear-down opens the fixture's
// gate, waits for both meetings and only then closes the pool.
class RunCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log capture is shared between tests, so it is emptied here to make the counts belong to
    // one test.
    LogCapture::get().clear();
    app = std::make_shared<core::AppHandle>();
    app->paths = core::AppPaths::rooted_at(dir.path() / "data");
    app->events = sink;
    pool.emplace(database::testing::open_test_database(dir.path()));
    // The commands find the database through the app handle, so this has to be in place before a
    // test calls one.
    database::manage_app_state(*app, database::DatabaseManager(*pool));
    // Two meetings are enough for the tests: 'm' gets the runs, 'quiet' never starts one. The
    // settings row has no default template yet.
    exec(R"sql(
      INSERT INTO meetings (id, title, created_at, updated_at) VALUES
        ('m', 'Weekly', '2025-03-05T08:05:00+00:00', '2025-03-05T08:05:00+00:00'),
        ('quiet', 'Quiet', '2025-03-05T08:05:00+00:00', '2025-03-05T08:05:00+00:00');
      INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'ollama', 'llama3', 'w');
    )sql");
    // The server's address is known only once it is running, so it is written after the row is
    // inserted.
    exec("UPDATE settings SET ollamaEndpoint = '" + ollama.base_url() + "'");
    // The heading of this reply becomes the meeting's title and the rest its summary: "#
    // Notes\n\nNew summary" gives the title "Notes" and the markdown "New summary".
    ollama.script({{200, chat_reply("# Notes\n\nNew summary")}});

    SummaryBackends backends;
    // The backends keep a pointer to a fixture member, and the lambda below captures the fixture
    // itself. Both must outlive every run, which is one more reason for tear-down to wait.
    backends.llm.http = &http;
    backends.get_template = [this](const std::string& id) { return get_template(id, folders); };
    // A fixed answer keeps this question away from the fake server, whose request counts the tests
    // check.
    backends.fetch_ollama_context_size = [](const std::optional<std::string>&, const std::string&) {
      return std::expected<std::uint64_t, std::string>(8192);
    };
    backends.builtin_context_size = [](const std::string&) { return std::optional<std::uint64_t>(); };
    backends.llm.generate_builtin = [](auto&&...) -> std::expected<std::string, SummaryError> { return "built-in"; };
    auto table = std::make_shared<commands::CommandTable>();
    register_summary_run_commands(*table, std::move(backends));
    entry = std::make_unique<commands::CommandEntry>(std::move(table), app, core::desktop_origin());
  }
  void TearDown() override {
    // Has to come first: a handler still held at the gate would keep its run pending and the wait
    // below would use up its time limit.
    gate.open();
    // Runs started by a test end before its database goes away.
    for (const char* id : {"m", "quiet"}) wait_until_settled(id);
    pool->close();
  }

  commands::Answer call(const std::string& name, core::Json args) {
    return commands::test::call_entry(*entry, name, std::move(args));
  }
  core::Json ok(const std::string& name, core::Json args) {
    // Taken before the arguments are moved into the call, as the failure message still needs them
    // afterwards.
    const std::string sent = args.dump();
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << " " << sent << ": " << answer.json().dump();
    return answer.json();
  }
  std::string err(const std::string& name, core::Json args) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.json().dump();
    return commands::test::error_of(answer);
  }
  std::string scalar(const std::string& sql) { return scalar_text(*pool, sql); }
  void exec(const std::string& sql) { exec_or_fail(*pool, sql); }
  // The column text goes into the SQL as it stands, so tests also pass expressions such as
  // IFNULL(...). A meeting without a run row gives "no row", which wait_until_settled accepts as
  // not pending.
  std::string run_column(const std::string& column, const std::string& id = "m") {
    return scalar("SELECT " + column + " FROM summary_processes WHERE meeting_id = '" + id + "'");
  }
  // Waits until the meeting's run is no longer pending and its registry entry is gone.
  void wait_until_settled(const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string status = run_column("status", id);
      // Both conditions are needed. A cancel writes the row's new status itself while the task may
      // still be on its way out, and the meeting cannot be started again until its registry entry
      // is gone.
      if (status != "PENDING" && !summary_cancellation_registry().contains(id)) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the run of " << id << " did not end";
  }
  // Fills in text, model and model name only where the caller left them out, and expects the start
  // to succeed. It returns while the run may still be going, so callers follow it with
  // wait_until_settled.
  core::Json start(core::Json args) {
    args["text"] = args.value("text", "We met and agreed.");
    args["model"] = args.value("model", "ollama");
    args["modelName"] = args.value("modelName", "llama3");
    return ok("api_process_transcript", std::move(args));
  }

  // Declared first and so destroyed last, after the pool whose database file lies in it.
  velmora::testing::TempDir dir;
  std::shared_ptr<core::RecordingEventSink> sink = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<core::AppHandle> app;
  std::optional<database::SqlitePool> pool;
  // Declared before the server, so the server is destroyed first and no handler is left with a
  // gate that is gone.
  Gate gate;  // handlers wait at it; opened at tear-down
  FakeProvider ollama;
  network::SecureHttpState http;
  TemplateFolders folders{std::nullopt};
  std::unique_ptr<commands::CommandEntry> entry;
};

TEST_F(RunCommands, AStartedRunCompletesAndIsReportedWithProgress) {
  EXPECT_EQ(start({{"meetingId", "m"}, {"attendees", "Ann"}}).dump(),
            R"({"message":"Summary generation started","process_id":"m"})");
  wait_until_settled("m");
  auto state = ok("api_get_summary", {{"meetingId", "m"}});
  EXPECT_EQ(state["status"], "completed");
  // The heading was taken out of the reply, so it shows up here and no longer in the markdown
  // below.
  EXPECT_EQ(state["meetingName"], "Notes");  // the first summary names the meeting
  EXPECT_EQ(state["data"].dump(), R"({"markdown":"New summary"})");
  EXPECT_EQ(state["error"], nullptr);
  EXPECT_TRUE(state["start"].get<std::string>().ends_with("+00:00"));
  EXPECT_TRUE(state["end"].get<std::string>().ends_with("+00:00"));
  std::string keys;
  for (const auto& [key, value] : state.items()) keys += key + " ";
  // The JSON type keeps its keys in the order they were added, so this pins the field order of the
  // answer.
  EXPECT_EQ(keys, "status meetingName meeting_id start end data error ");

  auto progress = sink->events_named("summary-progress");
  // A short text is summarised in one pass, so there is one "final" event, 1 of 1, and no "chunk"
  // event before it.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload.dump(), R"({"meeting_id":"m","step":"final","index":1,"total":1})");
  ASSERT_EQ(ollama.request_count(), 1u);
  EXPECT_EQ(ollama.requests()[0].path, "/v1/chat/completions");
  // The start gave no sizes, so the stored ones are the defaults, 40000 and 1000.
  EXPECT_EQ(scalar("SELECT transcript_text || '|' || model || '|' || model_name || '|' || chunk_size || '|' || overlap"
                   " FROM transcript_chunks WHERE meeting_id = 'm'"),
            "We met and agreed.|ollama|llama3|40000|1000");
  // Neither the call nor the settings row names a template, which leaves the fallback
  // "standard_meeting".
  EXPECT_EQ(scalar("SELECT attendees || '|' || template_id FROM meeting_summary_context WHERE meeting_id = 'm'"),
            "Ann|standard_meeting");
}

TEST_F(RunCommands, SummaryStateCoversIdleStoredAndBrokenRows) {
  struct Case {
    const char* name;
    const char* setup;
    const char* meeting;
    std::string expected;
  };
  // A run row without an input row reads as idle unless it holds a result; then its own status and
  // data are shown. Status is answered in lower case whatever the row holds. Times are brought to
  // one form: ".12" becomes ".120", and a time without an offset is taken as UTC, so '2025-03-01
  // 10:00:00' gives "2025-03-01T10:00:00+00:00". A result may be any JSON, such as [1,2], while
  // text that does not parse gives null data and keeps the row's status and error.
  const Case cases[] = {
      {"no run", "", "m",
       R"({"status":"idle","meetingName":"Weekly","meeting_id":"m","start":null,"end":null,"data":null,"error":null})"},
      {"no meeting", "", "ghost",
       R"({"status":"idle","meetingName":null,"meeting_id":"ghost","start":null,"end":null,"data":null,"error":null})"},
      {"run row without input row",
       "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m', 'completed', '2025-01-01 00:00:00', '2025-01-01 00:00:00')",
       "m",
       R"({"status":"idle","meetingName":"Weekly","meeting_id":"m","start":null,"end":null,"data":null,"error":null})"},
      {"result without input row",
       "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m', 'completed', '2025-01-01 00:00:00', '2025-01-01 00:00:00', '{\"markdown\":\"Kept\"}')",
       "m",
       R"({"status":"completed","meetingName":"Weekly","meeting_id":"m","start":null,"end":null,)"
       R"("data":{"markdown":"Kept"},"error":null})"},
      {"pending upper case with times",
       "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, end_time, result) "
       "VALUES ('m', 'PENDING', '2025-01-01 00:00:00', '2025-01-01 00:00:00', '2025-03-01T09:30:00.12+00:00', '2025-03-01 10:00:00', '[1, 2]');"
       "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) "
       "VALUES ('m', 't', 'o', 'l', 'x')",
       "m",
       R"({"status":"pending","meetingName":"Weekly","meeting_id":"m","start":"2025-03-01T09:30:00.120+00:00",)"
       R"("end":"2025-03-01T10:00:00+00:00","data":[1,2],"error":null})"},
      {"unparsable result, meeting gone",
       "PRAGMA foreign_keys = OFF;"
       "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result, error) "
       "VALUES ('ghost', 'Failed', '2025-01-01 00:00:00', '2025-01-01 00:00:00', '{not json', 'It broke');"
       "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) "
       "VALUES ('ghost', 't', 'o', 'l', 'x')",
       "ghost",
       R"({"status":"failed","meetingName":null,"meeting_id":"ghost","start":null,"end":null,"data":null,)"
       R"("error":"It broke"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty run tables. Foreign keys are off because the last case stores
    // rows for 'ghost', a meeting that does not exist.
    exec("PRAGMA foreign_keys = OFF; DELETE FROM summary_processes; DELETE FROM transcript_chunks;");
    if (*c.setup) exec(c.setup);
    EXPECT_EQ(ok("api_get_summary", {{"meetingId", c.meeting}}).dump(), c.expected);
    // authToken of any text, or null, changes nothing.
    EXPECT_EQ(ok("api_get_summary", {{"meetingId", c.meeting}, {"authToken", "anything"}}).dump(), c.expected);
    EXPECT_EQ(ok("api_get_summary", {{"meetingId", c.meeting}, {"authToken", nullptr}}).dump(), c.expected);
  }
  // Only the last case holds a result that cannot be parsed, and it is read three times, with one
  // log line per read.
  EXPECT_EQ(LogCapture::get().count("Failed to parse summary result JSON: "), 3u);
  // Text and null are accepted for authToken, but a number is refused with an error that names the
  // argument.
  EXPECT_NE(err("api_get_summary", {{"meetingId", "m"}, {"authToken", 5}}).find("authToken"), std::string::npos);
}

TEST_F(RunCommands, TemplateAndSizesAreResolvedAndStored) {
  struct Case {
    core::Json template_id;  // null: absent
    const char* stored_default;  // nullptr: NULL
    std::string expected;
  };
  // The id in the call wins unless it is blank, then the stored default unless that is blank, then
  // "standard_meeting". So "   " with a stored "daily_standup" gives "daily_standup", while ""
  // with a stored "  " falls through to "standard_meeting".
  const Case cases[] = {
      {nullptr, nullptr, "standard_meeting"},
      {"   ", "daily_standup", "daily_standup"},
      {"", "  ", "standard_meeting"},
      {"retrospective", "daily_standup", "retrospective"},
      {" project_sync ", nullptr, " project_sync "},  // used untrimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A null pointer has to become the bare SQL word NULL, since in quotes it would be stored as
    // text.
    exec(std::string("UPDATE settings SET defaultTemplateId = ") +
         (c.stored_default ? "'" + std::string(c.stored_default) + "'" : std::string("NULL")));
    core::Json args = {{"meetingId", "m"}};
    if (!c.template_id.is_null()) args["templateId"] = c.template_id;
    start(args);
    // A second start for the same meeting is refused while the first is running, so every round
    // waits for its run to end.
    wait_until_settled("m");
    // Looks only at the id that was stored, not at how the run ended.
    EXPECT_EQ(scalar("SELECT template_id FROM meeting_summary_context WHERE meeting_id = 'm'"), c.expected);
  }

  start({{"meetingId", "m"}, {"chunkSize", 0}, {"overlap", -5}});
  wait_until_settled("m");
  // Zero and negative sizes are stored as given, with no default put in their place.
  EXPECT_EQ(scalar("SELECT chunk_size || ' ' || overlap FROM transcript_chunks"), "0 -5");
  // An explicit null counts as left out, so both defaults come back.
  start({{"meetingId", "m"}, {"chunkSize", nullptr}, {"overlap", nullptr}});
  wait_until_settled("m");
  EXPECT_EQ(scalar("SELECT chunk_size || ' ' || overlap FROM transcript_chunks"), "40000 1000");

  // Argument errors come before any step.
  exec("DELETE FROM summary_processes; DELETE FROM transcript_chunks; DELETE FROM meeting_summary_context;");
  // The size has to be a JSON integer that fits in 32 signed bits. 2147483648 is one above the
  // largest such value, and 40.0 and 1e3 are refused for being floating point although they are
  // whole numbers.
  const core::Json refused[] = {1.5, "10", 40.0, 2147483648LL, 1e3};
  for (const auto& size : refused) {
    core::Json args = {{"meetingId", "m"}, {"text", "t"}, {"model", "ollama"}, {"modelName", "x"}, {"chunkSize", size}};
    EXPECT_NE(err("api_process_transcript", args).find("chunkSize"), std::string::npos) << size.dump();
  }
  EXPECT_NE(err("api_process_transcript", {{"meetingId", "m"}, {"text", "t"}, {"model", "ollama"}}).find("modelName"),
            std::string::npos);
  // The three counts are added together, so "0" means that no table received a row from the
  // refused calls.
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM summary_processes) + (SELECT COUNT(*) FROM transcript_chunks)"
                   " + (SELECT COUNT(*) FROM meeting_summary_context)"),
            "0");
}

TEST_F(RunCommands, AStartWithoutMeetingIdIsRefusedByTheForeignKey) {
  // Without a meetingId the command makes up an id starting with "meeting-", as the log line below
  // shows. No meeting has that id, so the database refuses the run row.
  std::string error = err("api_process_transcript", {{"text", "t"}, {"model", "ollama"}, {"modelName", "x"}});
  EXPECT_TRUE(error.starts_with("Failed to initialize process: ")) << error;
  EXPECT_NE(error.find("FOREIGN KEY constraint failed"), std::string::npos) << error;
  // The run row is the first thing to be written, so its refusal leaves no input row behind
  // either.
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM summary_processes) + (SELECT COUNT(*) FROM transcript_chunks)"), "0");
  EXPECT_EQ(LogCapture::get().count("api_process_transcript (native) called for meeting_id: meeting-"), 1u);
  EXPECT_EQ(LogCapture::get().count("Background task spawned"), 0u);
  EXPECT_EQ(ollama.request_count(), 0u);
}

TEST_F(RunCommands, ARestartShowsThePreviousSummaryUntilTheNewOneEnds) {
  start({{"meetingId", "m"}});
  wait_until_settled("m");
  // Kept for comparison: a restart must leave created_at alone, and the previous end time stays
  // visible while the new run is pending.
  const std::string created = run_column("created_at");
  const std::string first_end = run_column("end_time");

  // The next answer waits behind the gate.
  ollama.handle_with([this](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content(chat_reply("# Ignored\n\nSecond summary"), "application/json");
  });
  start({{"meetingId", "m"}});
  auto pending = ok("api_get_summary", {{"meetingId", "m"}});
  EXPECT_EQ(pending["status"], "pending");
  // While the run is pending the old summary stays in the result column and is also copied to
  // result_backup, from which a cancel can restore it.
  EXPECT_EQ(pending["data"].dump(), R"({"markdown":"New summary"})");
  EXPECT_EQ(pending["end"], core::Json(first_end));
  EXPECT_EQ(run_column("result_backup"), R"({"markdown":"New summary"})");

  gate.open();
  wait_until_settled("m");
  auto done = ok("api_get_summary", {{"meetingId", "m"}});
  EXPECT_EQ(done["data"].dump(), R"({"markdown":"Second summary"})");
  EXPECT_EQ(done["meetingName"], "Notes");  // only the first summary renames
  EXPECT_EQ(run_column("created_at"), created);
  // Finishing a run clears the backup, so a later cancel has no outdated text to bring back.
  // IFNULL turns the cleared column into the word 'none'.
  EXPECT_EQ(run_column("IFNULL(result_backup, 'none')"), "none");
}

TEST_F(RunCommands, CancelStopsTheRequestAndRestoresTheBackup) {
  start({{"meetingId", "m"}});
  wait_until_settled("m");

  // Nothing registered: a success answer, the row untouched.
  const std::string before = run_column("status || updated_at");
  EXPECT_EQ(ok("api_cancel_summary", {{"meetingId", "m"}}).dump(),
            R"({"message":"No active summary generation to cancel","meeting_id":"m"})");
  EXPECT_EQ(run_column("status || updated_at"), before);

  std::atomic<int> held{0};
  ollama.handle_with([&](const httplib::Request&, httplib::Response& res) {
    ++held;
    gate.wait();
    res.set_content(chat_reply("too late"), "application/json");
  });
  start({{"meetingId", "m"}});
  // Waits up to 20 seconds (2000 times 10 ms) for the request to reach the server, so that the
  // cancel meets a run that is waiting for its answer.
  for (int i = 0; i < 2000 && held == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(held, 1);
  EXPECT_TRUE(summary_cancellation_registry().contains("m"));

  EXPECT_EQ(ok("api_cancel_summary", {{"meetingId", "m"}}).dump(),
            R"({"message":"Summary generation cancelled successfully","meeting_id":"m"})");
  // Checked before any waiting: the cancel command itself marks the row and restores the result,
  // without leaving that to the task.
  EXPECT_EQ(run_column("status || '|' || error"), "cancelled|Generation was cancelled by user");
  EXPECT_EQ(run_column("result"), R"({"markdown":"New summary"})");
  EXPECT_EQ(run_column("IFNULL(result_backup, 'none')"), "none");

  // The task gives up its request while the server still holds it, and leaves the row cancelled.
  wait_until_settled("m");
  EXPECT_FALSE(summary_cancellation_registry().contains("m"));
  EXPECT_EQ(run_column("status"), "cancelled");
  EXPECT_EQ(run_column("result"), R"({"markdown":"New summary"})");
  // The task logs its cancellation as it ends, which may come just after the row settled.
  const auto cancelled_records = [] {
    // Flushes the log first, so that records still on their way are counted.
    log::flush();
    return LogCapture::get().count("Summary generation was cancelled for meeting_id: m");
  };
  for (int i = 0; i < 500 && cancelled_records() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cancelled_records(), 1u);
}

TEST_F(RunCommands, AnInputRowThatCannotBeWrittenLeavesAFailedRunNotAPendingOne) {
  start({{"meetingId", "m"}});
  wait_until_settled("m");
  // The trigger fires on updates only. That is why a first run has to finish beforehand: its input
  // row exists, and the next start updates it.
  exec(R"sql(
    CREATE TRIGGER refuse_input BEFORE UPDATE ON transcript_chunks
    BEGIN SELECT RAISE(ABORT, 'input refused'); END;
  )sql");
  std::string error = err("api_process_transcript",
                          {{"meetingId", "m"}, {"text", "t"}, {"model", "ollama"}, {"modelName", "x"}});
  EXPECT_TRUE(error.starts_with("Failed to save transcript data: ")) << error;
  EXPECT_NE(error.find("input refused"), std::string::npos);
  // By now the second start has already marked the run as pending, so it has to turn that into a
  // failure itself. Otherwise the meeting would look busy with no task behind it.
  EXPECT_EQ(run_column("status"), "failed");
  EXPECT_EQ(run_column("error"), error);
  // The failed start gives back the summary that was there before it.
  EXPECT_EQ(run_column("result"), R"({"markdown":"New summary"})");
  EXPECT_EQ(ok("api_get_summary", {{"meetingId", "m"}})["status"], "failed");
  EXPECT_EQ(ollama.request_count(), 1u);  // no task for the refused start
}

TEST_F(RunCommands, SavedEditsReplaceTheResultOnlyForExistingMeetings) {
  start({{"meetingId", "m"}});
  wait_until_settled("m");
  // A fixed old date for both meetings, so that a later change of updated_at can be counted.
  exec("UPDATE meetings SET updated_at = '2020-01-01T00:00:00+00:00'");

  EXPECT_EQ(err("api_save_meeting_summary", {{"meetingId", "ghost"}, {"summary", {{"markdown", "x"}}}}),
            "Meeting not found or can't convert the json");
  // Both meetings still carry the old date, so the refused save has touched neither.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM meetings WHERE updated_at = '2020-01-01T00:00:00+00:00'"), "2");

  EXPECT_EQ(ok("api_save_meeting_summary", {{"meetingId", "m"}, {"summary", {{"markdown", "Edited"}}}, {"authToken", "t"}})
                .dump(),
            R"({"message":"Meeting summary saved successfully"})");
  EXPECT_EQ(run_column("result"), R"({"markdown":"Edited"})");
  EXPECT_EQ(run_column("status"), "completed");
  EXPECT_EQ(ok("api_get_summary", {{"meetingId", "m"}})["data"].dump(), R"({"markdown":"Edited"})");

  // A meeting that never had a run keeps what is saved, and reads it back as a finished
  // summary although no transcript was ever sent for it.
  ok("api_save_meeting_summary", {{"meetingId", "quiet"}, {"summary", {{"markdown", "Typed"}}}});
  // The two successful saves have each moved their meeting's date, which leaves none with the old
  // one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM meetings WHERE updated_at = '2020-01-01T00:00:00+00:00'"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transcript_chunks WHERE meeting_id = 'quiet'"), "0");
  EXPECT_EQ(ok("api_get_summary", {{"meetingId", "quiet"}}).dump(),
            R"({"status":"completed","meetingName":"Quiet","meeting_id":"quiet","start":null,"end":null,)"
            R"("data":{"markdown":"Typed"},"error":null})");
  // Null is a summary too.
  ok("api_save_meeting_summary", {{"meetingId", "quiet"}, {"summary", nullptr}});
  // The value is stored as the JSON text "null" and not as an SQL NULL, which would read back as
  // "NULL".
  EXPECT_EQ(run_column("result", "quiet"), "null");
  // Leaving the summary out is different from sending null: the call is refused and the error
  // names the argument.
  EXPECT_NE(err("api_save_meeting_summary", {{"meetingId", "m"}}).find("summary"), std::string::npos);
}

// A double click on Generate: two starts of one meeting at the same moment, over a
// summary the user had edited. Only one run may go; the other start is refused without
// touching the row; a cancel then stops the one run and nothing overwrites the user's
// text afterwards.
TEST_F(RunCommands, TwoStartsAtOnceGiveOneRunThatCancelRestores) {
  // This save creates the run row for a meeting that has had no run, so the user's text is what
  // the coming start backs up.
  ok("api_save_meeting_summary", {{"meetingId", "m"}, {"summary", {{"markdown", "USER EDITED"}}}});
  std::atomic<int> held{0};
  ollama.handle_with([&](const httplib::Request&, httplib::Response& res) {
    ++held;
    gate.wait();
    res.set_content(chat_reply("# Generated\n\nReplacement"), "application/json");
  });

  core::Json args = {{"meetingId", "m"}, {"text", "We met."}, {"model", "ollama"}, {"modelName", "llama3"}};
  // Holds both threads until each is ready, so that the two starts overlap as closely as possible.
  std::latch go(2);
  // Each thread writes only its own element, and both are read after the joins, so no lock is
  // needed.
  commands::Answer answers[2];
  std::thread first([&] {
    go.arrive_and_wait();
    answers[0] = call("api_process_transcript", args);
  });
  std::thread second([&] {
    go.arrive_and_wait();
    answers[1] = call("api_process_transcript", args);
  });
  first.join();
  second.join();
  const int started = (answers[0].ok ? 1 : 0) + (answers[1].ok ? 1 : 0);
  // Either thread may win, so the test counts the successes and then picks out the refused answer.
  ASSERT_EQ(started, 1) << answers[0].json().dump() << " " << answers[1].json().dump();
  const commands::Answer& refused = answers[0].ok ? answers[1] : answers[0];
  EXPECT_EQ(commands::test::error_of(refused), "A summary is already being generated for this meeting");
  // The backup holds the user's text, so the refused start has not replaced it with something
  // else.
  EXPECT_EQ(run_column("result_backup"), R"({"markdown":"USER EDITED"})");

  for (int i = 0; i < 2000 && held == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(held, 1);
  // A start while the run waits for its answer is refused the same way.
  EXPECT_EQ(err("api_process_transcript", args), "A summary is already being generated for this meeting");
  EXPECT_EQ(ok("api_cancel_summary", {{"meetingId", "m"}}).dump(),
            R"({"message":"Summary generation cancelled successfully","meeting_id":"m"})");
  EXPECT_EQ(run_column("result"), R"({"markdown":"USER EDITED"})");

  // Lets the late answer go out after the cancel. The checks below show that it reaches neither
  // the result nor the title.
  gate.open();
  wait_until_settled("m");
  EXPECT_EQ(run_column("status"), "cancelled");
  EXPECT_EQ(run_column("result"), R"({"markdown":"USER EDITED"})");
  EXPECT_EQ(held, 1);  // one run only ever asked the model
  EXPECT_EQ(ok("api_cancel_summary", {{"meetingId", "m"}}).dump(),
            R"({"message":"No active summary generation to cancel","meeting_id":"m"})");
  // The answer's heading was "# Generated", so a cancelled run that still stored its outcome would
  // have renamed the meeting.
  EXPECT_EQ(scalar("SELECT title FROM meetings WHERE id = 'm'"), "Weekly");

  // Once the run has ended the meeting can be summarised again.
  start({{"meetingId", "m"}});
  wait_until_settled("m");
  // The handler is the same as before, but its gate is now open, so this run gets its answer and
  // replaces the user's text in the normal way.
  EXPECT_EQ(run_column("result"), R"({"markdown":"Replacement"})");
}

// A start that fails after taking the meeting's slot gives it back.
TEST_F(RunCommands, AFailedStartLeavesNoRunRegistered) {
  // Refuses the run row itself, a step that comes after the meeting has been entered in the
  // registry.
  exec(R"sql(
    CREATE TRIGGER refuse_run BEFORE INSERT ON summary_processes
    BEGIN SELECT RAISE(ABORT, 'run refused'); END;
  )sql");
  core::Json args = {{"meetingId", "m"}, {"text", "t"}, {"model", "ollama"}, {"modelName", "x"}};
  EXPECT_TRUE(err("api_process_transcript", args).starts_with("Failed to initialize process: "));
  // An entry left behind here would make every later start of this meeting fail as already
  // running.
  EXPECT_FALSE(summary_cancellation_registry().contains("m"));
  exec("DROP TRIGGER refuse_run");
  // With the trigger gone, the same meeting starts and completes, so the failed attempt has left
  // nothing in the way.
  start({{"meetingId", "m"}});
  wait_until_settled("m");
  EXPECT_EQ(run_column("status"), "completed");
}

// The user saves an edit while a run is pending, then the run is cancelled or fails:
// the saved edit is what the meeting keeps, not the summary from before the run.
TEST_F(RunCommands, AnEditSavedDuringARunSurvivesItsCancelOrFailure) {
  start({{"meetingId", "m"}});
  wait_until_settled("m");
  ASSERT_EQ(run_column("result"), R"({"markdown":"New summary"})");  // R0

  // Both endings are tried in turn on the same meeting, so the second round begins with the edit
  // saved in the first.
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "failed");
    // Each round has its own gate and count, held by the handler itself: the last
    // round's handler may still be on its way out of the wait when the next begins.
    Gate round_gate;
    auto held = std::make_shared<std::atomic<int>>(0);
    // Gate and counter are captured by value, so a handler that outlives its round still has both.
    // The copied gate shares its state with the original, which is why opening round_gate below
    // releases the handler.
    ollama.handle_with([round_gate, held](const httplib::Request&, httplib::Response& res) {
      ++*held;
      round_gate.wait();
      // The error status makes the second round's run fail. In the first round the cancel has
      // already decided the outcome.
      res.status = 500;
      res.set_content("{}", "application/json");
    });
    // Opens the gate even when an assertion leaves the test early, so that no handler stays
    // blocked.
    OpenAtExit release(round_gate);
    start({{"meetingId", "m"}});
    for (int i = 0; i < 2000 && *held == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(*held, 1);
    const std::string saved = cancel ? "R1 saved before the cancel" : "R1 saved before the failure";
    EXPECT_EQ(ok("api_save_meeting_summary", {{"meetingId", "m"}, {"summary", {{"markdown", saved}}}}).dump(),
              R"({"message":"Meeting summary saved successfully"})");
    if (cancel) ok("api_cancel_summary", {{"meetingId", "m"}});
    round_gate.open();
    wait_until_settled("m");
    EXPECT_EQ(run_column("status"), cancel ? "cancelled" : "failed");
    // In the second round the backup taken at the start holds "R1 saved before the cancel".
    // Restoring that after the failure would lose the newer "R1 saved before the failure", so a
    // save during a run has to take the place of the backup too.
    EXPECT_EQ(ok("api_get_summary", {{"meetingId", "m"}})["data"], core::Json({{"markdown", saved}}));
  }
}

}  // namespace
}  // namespace velmora::summary
