// The statements of a summary run on a real database file: the run row, the input row,
// the saved edit, the default template and the header's meeting query.
#include <gtest/gtest.h>

#include <functional>

#include "database/repositories/meetings_repository.h"
#include "database/repositories/settings_repository.h"
#include "database/repositories/summary_repository.h"
#include "database/repositories/transcript_chunk_repository.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

using testing::exec_or_fail;
using testing::LogCapture;
using testing::open_test_database;
using testing::scalar_text;

// Checks how a summary run's row moves from its start to completion, failure or cancellation, and
// how hand-made saves mix with that. Starting a run returns a mark, the stored start time, which
// every outcome call must hand back; the outcome is written only if that mark still belongs to the
// pending row. Starting also copies the current result to a backup, which failure and cancellation
// restore and completion clears. Most checks read columns straight from the file, so they do not
// depend on the repository's own readers. Input rows, the default template and the stored meeting
// texts are covered with the same fixture.
class SummaryRunsRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture is shared by the whole process, so it is emptied here to let a test count its
    // own messages exactly.
    LogCapture::get().clear();
    exec_or_fail(pool, R"sql(
      INSERT INTO meetings (id, title, created_at, updated_at) VALUES
        ('m', 'Weekly', '2025-03-05T08:05:00+00:00', '2025-03-05T08:05:00+00:00'),
        ('other', 'Other', '2025-03-05 08:05:00', '2025-03-05 08:05:00');
    )sql");
  }
  std::string q(const std::string& sql) { return scalar_text(pool, sql); }
  // The column text is pasted into the statement, so a caller may pass an SQL expression such as a
  // comparison, which reads back as 1 or 0. A NULL value reads back as the text NULL.
  std::string run_column(const std::string& column, const std::string& id = "m") {
    return q("SELECT " + column + " FROM summary_processes WHERE meeting_id = '" + id + "'");
  }

  velmora::testing::TempDir dir;
  // Members are built in order and destroyed in reverse: the directory has to exist before the
  // pool opens a file in it, and the pool has to go before the directory does.
  SqlitePool pool = open_test_database(dir.path());
};

TEST_F(SummaryRunsRepository, StartCreatesAPendingRowThenKeepsResultAsBackupOnRestart) {
  auto started = SummaryRepository::create_or_reset_process(pool, "m");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, run_column("start_time"));  // the run's mark is its start time as stored
  EXPECT_EQ(run_column("status"), "PENDING");
  // In SQL one NULL operand makes a whole || chain NULL, so the NULL result of a first run turns
  // this expression into the single text NULL.
  EXPECT_EQ(run_column("result || '|' || IFNULL(error, 'NULL') || '|' || IFNULL(result_backup, 'NULL')"), "NULL");
  EXPECT_EQ(run_column("created_at = updated_at AND updated_at = start_time"), "1");
  EXPECT_TRUE(run_column("start_time").ends_with("+00:00"));
  EXPECT_EQ(run_column("end_time"), "NULL");

  // Gives the row the look of an old failed run, with values a restart could not produce by
  // itself, so that it is plain which columns the restart resets and which it leaves.
  exec_or_fail(pool, R"sql(
    UPDATE summary_processes SET status = 'failed', error = 'boom', result = '{"markdown":"old"}',
      created_at = '2020-01-01T00:00:00+00:00', end_time = '2020-01-01T01:00:00+00:00',
      chunk_count = 3, processing_time = 1.5 WHERE meeting_id = 'm';
  )sql");
  ASSERT_TRUE(SummaryRepository::create_or_reset_process(pool, "m").has_value());
  auto p = SummaryRepository::get_summary_process(pool, "m");
  ASSERT_TRUE(p.has_value() && p->has_value());
  EXPECT_EQ((*p)->status, "PENDING");
  // The old summary stays readable in result while the new run works; the backup is a copy, not a
  // move.
  EXPECT_EQ((*p)->result, R"({"markdown":"old"})");
  EXPECT_EQ((*p)->result_backup, R"({"markdown":"old"})");
  EXPECT_EQ((*p)->result_backup_timestamp, (*p)->updated_at);
  EXPECT_EQ((*p)->start_time, (*p)->updated_at);
  EXPECT_EQ((*p)->error, std::nullopt);
  // The restart leaves the creation time and the previous run's end time and figures in place, so
  // on a pending row these do not describe the current run.
  EXPECT_EQ(run_column("created_at"), "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(run_column("end_time"), "2020-01-01T01:00:00+00:00");
  EXPECT_EQ(run_column("chunk_count || ' ' || processing_time"), "3 1.5");

  // No meeting: the foreign key refuses the row.
  auto ghost = SummaryRepository::create_or_reset_process(pool, "meeting-ghost");
  ASSERT_FALSE(ghost.has_value());
  EXPECT_NE(ghost.error().text().find("FOREIGN KEY constraint failed"), std::string::npos) << ghost.error().text();
  // The one row is the one of meeting m, so the refused start left nothing behind.
  EXPECT_EQ(q("SELECT COUNT(*) FROM summary_processes"), "1");
}

// Failure puts the backup into result when there is one and otherwise leaves result as it is. In
// both cases, as on completion, the backup and its time end up NULL.
TEST_F(SummaryRunsRepository, OutcomesWriteTheirColumnsAndRestoreOrClearTheBackup) {
  struct Case {
    const char* name;
    const char* backup;  // nullptr: none
    std::string expected_result;
  };
  const Case cases[] = {
      {"failed with backup", R"({"markdown":"kept"})", R"({"markdown":"kept"})"},
      {"failed without backup", nullptr, "current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec_or_fail(pool, "DELETE FROM summary_processes");
    auto started = SummaryRepository::create_or_reset_process(pool, "m");
    ASSERT_TRUE(started.has_value());
    // Result and backup are made to differ, so that a restored backup can be told from an
    // untouched result.
    exec_or_fail(pool, std::string("UPDATE summary_processes SET result = 'current', result_backup = ") +
                           (c.backup ? "'" + std::string(c.backup) + "'" : std::string("NULL")));
    // The apostrophe would end a quoted SQL literal, so it shows that the error text reaches the
    // row unchanged.
    EXPECT_EQ(SummaryRepository::mark_failed(pool, "m", *started, "It's broken").value(), true);
    EXPECT_EQ(run_column("status || '|' || error"), "failed|It's broken");
    EXPECT_EQ(run_column("result"), c.expected_result);
    EXPECT_EQ(run_column("IFNULL(result_backup, 'NULL') || IFNULL(result_backup_timestamp, 'NULL')"), "NULLNULL");
    EXPECT_EQ(run_column("end_time = updated_at"), "1");
  }

  // The last case left a row whose result is current, so this start makes a backup of it and the
  // completion below has something to clear.
  auto started = SummaryRepository::create_or_reset_process(pool, "m");
  ASSERT_TRUE(started.has_value());
  exec_or_fail(pool, "UPDATE summary_processes SET error = 'old'");
  EXPECT_EQ(SummaryRepository::mark_completed(pool, "m", *started, "# T\n\"quoted\" é", 4, 2.25).value().written, true);
  EXPECT_EQ(run_column("status"), "completed");
  // In the raw string, \n is a backslash and an n: the line break and quotes are stored as JSON
  // escapes, while é stays as it is.
  EXPECT_EQ(run_column("result"), R"({"markdown":"# T\n\"quoted\" é"})");
  EXPECT_EQ(run_column("chunk_count || ' ' || processing_time"), "4 2.25");
  EXPECT_EQ(run_column("IFNULL(error, 'NULL') || IFNULL(result_backup, 'NULL')"), "NULLNULL");
  EXPECT_EQ(run_column("end_time = updated_at"), "1");

  // A meeting without a run: nothing to change, no error, and the caller is told.
  EXPECT_EQ(SummaryRepository::mark_completed(pool, "other", *started, "x", 1, 0).value().written, false);
  EXPECT_EQ(SummaryRepository::mark_failed(pool, "other", *started, "x").value(), false);
  EXPECT_EQ(q("SELECT COUNT(*) FROM summary_processes WHERE meeting_id = 'other'"), "0");
}

// A first summary's completion names the meeting in the same transaction. A title the
// database refuses leaves the old one and is reported; the outcome is stored all the same.
TEST_F(SummaryRunsRepository, ACompletionCarriesTheMeetingsNewTitle) {
  const std::string run = SummaryRepository::create_or_reset_process(pool, "m").value();
  // Gives the other meeting a time of its own, so that a rename reaching beyond meeting m would
  // show in its title or its time.
  exec_or_fail(pool, "UPDATE meetings SET updated_at = '2020-01-01 00:00:00' WHERE id = 'other'");
  auto done = SummaryRepository::mark_completed(pool, "m", run, "Body", 1, 1.0, "Weekly Sync").value();
  EXPECT_TRUE(done.written);
  EXPECT_FALSE(done.rename_error.has_value());
  EXPECT_EQ(q("SELECT title FROM meetings WHERE id = 'm'"), "Weekly Sync");
  EXPECT_NE(q("SELECT updated_at FROM meetings WHERE id = 'm'"), "2025-03-05T08:05:00+00:00");
  EXPECT_EQ(q("SELECT title || ' ' || updated_at FROM meetings WHERE id = 'other'"), "Other 2020-01-01 00:00:00");

  // The trigger fires only when a title is updated, so the run row itself can still be written. In
  // SQLite, ABORT undoes the failing statement but keeps the transaction open, which is what
  // allows the outcome to be committed without the title.
  exec_or_fail(pool, R"sql(
    CREATE TRIGGER refuse_rename BEFORE UPDATE OF title ON meetings
    BEGIN SELECT RAISE(ABORT, 'rename refused'); END;
  )sql");
  // A second start is needed because the first completion ended the pending state, and a
  // completion with the old mark would write nothing.
  const std::string again = SummaryRepository::create_or_reset_process(pool, "m").value();
  done = SummaryRepository::mark_completed(pool, "m", again, "Second", 1, 1.0, "Refused").value();
  EXPECT_TRUE(done.written);
  ASSERT_TRUE(done.rename_error.has_value());
  EXPECT_NE(done.rename_error->text().find("rename refused"), std::string::npos) << done.rename_error->text();
  EXPECT_EQ(q("SELECT title FROM meetings WHERE id = 'm'"), "Weekly Sync");
  EXPECT_EQ(run_column("status || result"), R"(completed{"markdown":"Second"})");
}

// A run's outcome reaches only its own row while that is pending: after its
// cancellation, its own outcome, a later start of the meeting or the meeting's
// deletion, each outcome update changes nothing and says so.
TEST_F(SummaryRunsRepository, OutcomesReachOnlyTheRunsOwnPendingRow) {
  using Outcome = SummaryCancelOutcome;
  // One thing that can befall a run before its outcome arrives, with the answers expected
  // afterwards. Cancellation has its own field because it tells a run already cancelled from one
  // that is simply no longer running.
  struct Case {
    const char* since;                          // what happened to the row after the run started
    std::function<void(const std::string&)> happen;  // given the run's mark
    bool written;                               // by a completion or a failure
    Outcome cancel;
  };
  // In the case started again the row is pending once more, so only the mark separates the old run
  // from the new one. That is why two starts in quick succession must return different marks. The
  // other cases after the first end the pending state or remove the meeting.
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, true, Outcome::Cancelled},
      {"cancelled",
       [&](const std::string& run) {
         EXPECT_EQ(SummaryRepository::cancel_and_restore_backup(pool, "m", run).value(), Outcome::Cancelled);
       },
       false, Outcome::AlreadyCancelled},
      {"completed",
       [&](const std::string& run) { EXPECT_TRUE(SummaryRepository::mark_completed(pool, "m", run, "R1", 1, 1.0).value().written); },
       false, Outcome::NotRunning},
      {"failed", [&](const std::string& run) { EXPECT_TRUE(SummaryRepository::mark_failed(pool, "m", run, "down").value()); },
       false, Outcome::NotRunning},
      {"started again",
       [&](const std::string& run) { EXPECT_NE(SummaryRepository::create_or_reset_process(pool, "m").value(), run); },
       false, Outcome::NotRunning},
      {"meeting deleted", [&](const std::string&) { exec_or_fail(pool, "DELETE FROM meetings WHERE id = 'm'"); }, false,
       Outcome::NotRunning},
  };
  // An outcome call that arrives late. It checks its own answer against the case and returns
  // whether the row should have changed, which selects the comparison made in the loop.
  struct Late {
    const char* name;
    std::function<bool(const std::string&, const Case&)> apply;  // true when it should have written
    std::string written_row;
  };
  // The expected rows hold only when the outcome is written: a completion stores its own text,
  // while failure and cancellation bring back R0, the summary saved before the start.
  const Late lates[] = {
      {"completion",
       [&](const std::string& run, const Case& c) {
         EXPECT_EQ(SummaryRepository::mark_completed(pool, "m", run, "late", 2, 2.0).value().written, c.written);
         return c.written;
       },
       R"(completed{"markdown":"late"})"},
      {"first summary's completion, which names the meeting",
       [&](const std::string& run, const Case& c) {
         auto done = SummaryRepository::mark_completed(pool, "m", run, "late", 2, 2.0, "Named by the run").value();
         EXPECT_EQ(done.written, c.written);
         EXPECT_FALSE(done.rename_error.has_value());
         // The title goes only with the outcome.
         EXPECT_EQ(q("SELECT COUNT(*) FROM meetings WHERE title = 'Named by the run'"), c.written ? "1" : "0");
         return c.written;
       },
       R"(completed{"markdown":"late"})"},
      {"failure",
       [&](const std::string& run, const Case& c) {
         EXPECT_EQ(SummaryRepository::mark_failed(pool, "m", run, "late failure").value(), c.written);
         return c.written;
       },
       R"(failed{"markdown":"R0"})"},
      {"cancellation",
       [&](const std::string& run, const Case& c) {
         EXPECT_EQ(SummaryRepository::cancel_and_restore_backup(pool, "m", run).value(), c.cancel);
         return c.cancel == Outcome::Cancelled;
       },
       R"(cancelled{"markdown":"R0"})"},
  };
  // quote() turns NULL into the word NULL, so one empty column does not make the whole snapshot
  // NULL and hide a change in another.
  const std::string everything =
      "quote(status) || quote(result) || quote(error) || quote(updated_at) || quote(end_time) || "
      "quote(start_time) || quote(result_backup) || quote(chunk_count)";
  for (const auto& c : cases) {
    for (const auto& late : lates) {
      SCOPED_TRACE(std::string(c.since) + ", then a " + late.name);
      // Each pair starts from a new meeting titled Weekly, because an earlier pair may have
      // renamed it or deleted it.
      exec_or_fail(pool, "DELETE FROM meetings WHERE id = 'm'; INSERT INTO meetings (id, title, created_at, updated_at)"
                         " VALUES ('m', 'Weekly', '2025-03-05T08:05:00+00:00', '2025-03-05T08:05:00+00:00')");
      // Saving R0 before the start gives the run a backup, so a restore is visible in the result.
      ASSERT_EQ(SummaryRepository::update_meeting_summary(pool, "m", {{"markdown", "R0"}}).value(),
                SummarySaveOutcome::Saved);
      const std::string run = SummaryRepository::create_or_reset_process(pool, "m").value();
      c.happen(run);
      // Taken after the event and before the late call, so the comparison sees only what the late
      // call changed.
      const std::string before = run_column(everything);
      if (late.apply(run, c)) {
        EXPECT_EQ(run_column("status || result"), late.written_row);
      } else {
        EXPECT_EQ(run_column(everything), before);
      }
    }
  }
}

// The two readers differ: the process reader returns the run row as soon as it exists, while the
// data reader also wants either a stored result or an input row for the meeting.
TEST_F(SummaryRunsRepository, SummaryDataNeedsTheInputRowAndTheInputRowIsReplaced) {
  ASSERT_TRUE(SummaryRepository::create_or_reset_process(pool, "m").has_value());
  EXPECT_EQ(SummaryRepository::get_summary_data(pool, "m").value(), std::nullopt);
  EXPECT_TRUE(SummaryRepository::get_summary_process(pool, "m").value().has_value());
  // A stored result counts without the input row.
  exec_or_fail(pool, "UPDATE summary_processes SET result = '{}'");
  EXPECT_TRUE(SummaryRepository::get_summary_data(pool, "m").value().has_value());
  // Takes the result away again, so that the data found further down can be owed only to the input
  // row.
  exec_or_fail(pool, "UPDATE summary_processes SET result = NULL");

  ASSERT_TRUE(TranscriptChunkRepository::save_transcript_data(pool, "m", "text one", "ollama", "llama3", 40000, 1000)
                  .has_value());
  // This column is not among the values passed to the save. Its survival shows that the second
  // save updates the existing row in place, where a delete and insert would lose it.
  exec_or_fail(pool, "UPDATE transcript_chunks SET meeting_name = 'kept'");
  // The chunk size 0 and overlap -5 are stored as given; this layer does not check their range.
  ASSERT_TRUE(
      TranscriptChunkRepository::save_transcript_data(pool, "m", "text two", "claude", "sonnet", 0, -5).has_value());
  EXPECT_EQ(q("SELECT transcript_text || '|' || model || '|' || model_name || '|' || chunk_size || '|' || overlap"
              " || '|' || meeting_name FROM transcript_chunks WHERE meeting_id = 'm'"),
            "text two|claude|sonnet|0|-5|kept");
  EXPECT_TRUE(q("SELECT created_at FROM transcript_chunks").ends_with("+00:00"));
  auto data = SummaryRepository::get_summary_data(pool, "m");
  ASSERT_TRUE(data.has_value() && data->has_value());
  EXPECT_EQ((*data)->meeting_id, "m");

  auto refused = TranscriptChunkRepository::save_transcript_data(pool, "ghost", "t", "m", "n", 1, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find("FOREIGN KEY"), std::string::npos);
}

TEST_F(SummaryRunsRepository, SavedEditReplacesOnlyResultAndTouchesTheMeeting) {
  ASSERT_TRUE(SummaryRepository::create_or_reset_process(pool, "m").has_value());
  exec_or_fail(pool, "UPDATE summary_processes SET status = 'completed'");
  // The stored text keeps the order markdown, then blocks; sorted keys would put blocks first.
  core::Json edited = {{"markdown", "edited"}, {"blocks", core::Json::array({1, 2})}};
  EXPECT_EQ(SummaryRepository::update_meeting_summary(pool, "m", edited).value(), SummarySaveOutcome::Saved);
  EXPECT_EQ(run_column("result"), R"({"markdown":"edited","blocks":[1,2]})");
  EXPECT_EQ(run_column("status"), "completed");
  // The join yields one row here, since only m has a run so far. Equal times show that the save
  // stamps the run and its meeting with the same value.
  EXPECT_EQ(q("SELECT m.updated_at = p.updated_at FROM meetings m JOIN summary_processes p ON p.meeting_id = m.id"),
            "1");

  // No run row: one is made, finished, holding the summary, and it reads back without an
  // input row; the meeting moves with it.
  core::Json typed = {{"markdown", "typed by hand"}};
  EXPECT_EQ(SummaryRepository::update_meeting_summary(pool, "other", typed).value(), SummarySaveOutcome::Saved);
  // Each IS NULL gives 1, so 111 means that no start, no end and no backup are recorded for a
  // summary that no run produced.
  EXPECT_EQ(q("SELECT status || '|' || result || '|' || (created_at = updated_at) || '|' ||"
              " (start_time IS NULL) || (end_time IS NULL) || (result_backup IS NULL)"
              " FROM summary_processes WHERE meeting_id = 'other'"),
            R"(completed|{"markdown":"typed by hand"}|1|111)");
  EXPECT_EQ(q("SELECT m.updated_at = p.updated_at FROM meetings m JOIN summary_processes p ON p.meeting_id = m.id"
              " WHERE m.id = 'other'"),
            "1");
  auto read_back = SummaryRepository::get_summary_data(pool, "other");
  ASSERT_TRUE(read_back.has_value() && read_back->has_value());
  EXPECT_EQ((*read_back)->result, R"({"markdown":"typed by hand"})");

  // A missing meeting is an ordinary outcome, not a database error, and it leaves a log message.
  EXPECT_EQ(SummaryRepository::update_meeting_summary(pool, "ghost", "x").value(), SummarySaveOutcome::MeetingNotFound);
  EXPECT_EQ(LogCapture::get().count("Attempted to save summary for a non-existent meeting_id: ghost"), 1u);

  // A failing second update rolls the first one back.
  exec_or_fail(pool, R"sql(
    CREATE TRIGGER refuse_touch BEFORE UPDATE OF updated_at ON meetings
    BEGIN SELECT RAISE(ABORT, 'touch refused'); END;
  )sql");
  // The trigger lets the result be written first and refuses the meeting's new time after it, so
  // the old result read below can only come from a rollback of both.
  auto failed = SummaryRepository::update_meeting_summary(pool, "m", "later");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text().find("touch refused"), std::string::npos);
  EXPECT_EQ(run_column("result"), R"({"markdown":"edited","blocks":[1,2]})");
}

// A save while a run is pending becomes the backup too: the run's cancellation or failure
// then restores it, not the summary from before the run. A finished row keeps its
// (cleared) backup.
TEST_F(SummaryRunsRepository, ASaveDuringAPendingRunIsWhatTheRunsEndRestores) {
  // The lambdas hold this variable by reference, because the mark is known only once the loop has
  // started the run.
  std::string started;
  struct Case {
    const char* name;
    std::function<void()> end_run;
  };
  const Case cases[] = {
      {"cancelled",
       [&] {
         EXPECT_EQ(SummaryRepository::cancel_and_restore_backup(pool, "m", started).value(),
                   SummaryCancelOutcome::Cancelled);
       }},
      {"failed", [&] { EXPECT_EQ(SummaryRepository::mark_failed(pool, "m", started, "provider down").value(), true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the row of the case before, the first save makes a finished one holding R0.
    exec_or_fail(pool, "DELETE FROM summary_processes");
    ASSERT_EQ(SummaryRepository::update_meeting_summary(pool, "m", {{"markdown", "R0"}}).value(),
              SummarySaveOutcome::Saved);
    started = SummaryRepository::create_or_reset_process(pool, "m").value();
    EXPECT_EQ(run_column("result_backup"), R"({"markdown":"R0"})");
    ASSERT_EQ(SummaryRepository::update_meeting_summary(pool, "m", {{"markdown", "R1"}}).value(),
              SummarySaveOutcome::Saved);
    // The save reaches both columns and leaves the status alone, so the run can still deliver its
    // outcome.
    EXPECT_EQ(run_column("status || '|' || result || '|' || result_backup"),
              R"(PENDING|{"markdown":"R1"}|{"markdown":"R1"})");
    EXPECT_EQ(run_column("result_backup_timestamp = updated_at"), "1");
    c.end_run();
    // Had the save changed only result, the end of the run would bring back R0 and the user's edit
    // would be lost.
    EXPECT_EQ(run_column("result"), R"({"markdown":"R1"})");
  }
  // Not pending: the backup stays as it was.
  ASSERT_EQ(SummaryRepository::update_meeting_summary(pool, "m", {{"markdown", "R2"}}).value(),
            SummarySaveOutcome::Saved);
  EXPECT_EQ(run_column("result || '|' || IFNULL(result_backup, 'NULL')"), R"({"markdown":"R2"}|NULL)");
}

TEST_F(SummaryRunsRepository, DefaultTemplateIdIsNothingWhenMissingNullOrBlank) {
  EXPECT_EQ(SettingsRepository::get_default_template_id(pool).value(), std::nullopt);  // no row
  exec_or_fail(pool, "INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'p', 'm', 'w')");
  struct Case {
    const char* stored;  // nullptr: NULL
    std::optional<std::string> expected;
  };
  // Blank is judged by Unicode white space, as U+3000, the ideographic space, counts too. A text
  // with other characters is returned exactly as stored, padding included.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {" \t\n\u3000", std::nullopt},
      {"custom_one", "custom_one"},
      {"  padded  ", "  padded  "},
  };
  for (const auto& c : cases) {
    exec_or_fail(pool, std::string("UPDATE settings SET defaultTemplateId = ") +
                           (c.stored ? "'" + std::string(c.stored) + "'" : std::string("NULL")));
    auto got = SettingsRepository::get_default_template_id(pool);
    ASSERT_TRUE(got.has_value()) << (c.stored ? c.stored : "NULL");
    EXPECT_EQ(*got, c.expected) << (c.stored ? c.stored : "NULL");
  }
  // Only row '1' counts.
  exec_or_fail(pool, "UPDATE settings SET id = '2'");
  EXPECT_EQ(SettingsRepository::get_default_template_id(pool).value(), std::nullopt);
}

// The creation time is handed on without parsing, so even a text that is no time is returned and
// not refused. An unknown meeting is a success without a value.
TEST_F(SummaryRunsRepository, TitleAndCreatedAtComeAsStoredTexts) {
  exec_or_fail(pool, "UPDATE meetings SET created_at = 'not a time' WHERE id = 'other'");
  auto m = MeetingsRepository::get_title_and_created_at(pool, "m").value();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->title, "Weekly");
  EXPECT_EQ(m->created_at, "2025-03-05T08:05:00+00:00");
  EXPECT_EQ(MeetingsRepository::get_title_and_created_at(pool, "other").value()->created_at, "not a time");
  EXPECT_EQ(MeetingsRepository::get_title_and_created_at(pool, "ghost").value(), std::nullopt);
}

}  // namespace
}  // namespace velmora::database
