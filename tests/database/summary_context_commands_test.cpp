// The summary-context commands through velmora-testhost, as the page calls them.
#include <gtest/gtest.h>

#include "database/manager.h"
#include "db_test_support.h"
#include "support/testhost.h"

namespace velmora::database {
namespace {

using velmora::testing::TestHost;

// Drives the two summary-context commands end to end: a host process is started, its database is
// set up by command, and each answer is compared whole as either an ok or an err object. A second
// pool opened on the same data directory prepares rows the commands do not create and later breaks
// the table, so the host's answers show what it reads from the file. The order matters: the state
// error comes before initialization, the dropped table comes last, and the pool is closed before
// the host is told to stop.
core::Json ok_answer(core::Json v) { return core::Json{{"ok", std::move(v)}}; }
core::Json err(std::string text) { return core::Json{{"err", std::move(text)}}; }
// Takes the template id as JSON so that a caller can pass either a text or nullptr, which has to
// come back as null, not as an empty string.
core::Json context(const char* attendees, const char* extra, core::Json template_id) {
  core::Json j = core::Json::object();
  j["attendees"] = attendees;
  j["extraContext"] = extra;
  j["templateId"] = std::move(template_id);
  return j;
}

TEST(SummaryContextCommands, SaveAndLoadThroughTheBridge) {
  TestHost host;
  const core::Json m1 = {{"meetingId", "m1"}};
  // Without the database there is no managed state, so even a well-formed call is answered with
  // this error.
  EXPECT_EQ(host.invoke("main", "api_get_summary_context", m1),
            err("state not managed for field `state` on command `api_get_summary_context`. You must call `.manage()` "
                "before using this command"));
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), ok_answer(nullptr));

  // Another writer (as the meeting commands will be) adds the meeting and a template.
  auto pool = testing::open_test_database(host.data_dir());
  // The row starts with template T1, which lets the save below show that attendees and extra
  // context change while the template does not.
  testing::exec_or_fail(pool, R"sql(
    INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Weekly', '2025-01-01 00:00:00', '2025-01-01 00:00:00');
    INSERT INTO meeting_summary_context (meeting_id, attendees, extra_context, template_id, updated_at)
      VALUES ('m1', 'old', 'old', 'T1', '2025-01-01 00:00:00');
  )sql");

  EXPECT_EQ(host.invoke("main", "api_get_summary_context", m1), ok_answer(context("old", "old", "T1")));
  EXPECT_EQ(host.invoke("main", "api_save_summary_context",
                        {{"meetingId", "m1"}, {"attendees", "Ann, Bob"}, {"extraContext", "Q3 budget"},
                         {"templateId", "T9"}}),
            ok_answer(nullptr));
  // The template is kept; a template id sent with the save is not read.
  EXPECT_EQ(host.invoke("main", "api_get_summary_context", m1), ok_answer(context("Ann, Bob", "Q3 budget", "T1")));

  // No such meeting: nothing stored, still success; reads give the empty context.
  EXPECT_EQ(host.invoke("main", "api_save_summary_context",
                        {{"meetingId", "ghost"}, {"attendees", "a"}, {"extraContext", "b"}}),
            ok_answer(nullptr));
  // The foreign meeting gets the same shape as a real one, with empty texts and a null template,
  // so the page needs no separate case for it.
  EXPECT_EQ(host.invoke("main", "api_get_summary_context", {{"meetingId", "ghost"}}), ok_answer(context("", "", nullptr)));
  testing::exec_or_fail(pool, "UPDATE meeting_summary_context SET template_id = NULL");
  EXPECT_EQ(host.invoke("main", "api_get_summary_context", m1), ok_answer(context("Ann, Bob", "Q3 budget", nullptr)));

  // Arguments are checked before the handler runs.
  EXPECT_EQ(host.invoke("main", "api_save_summary_context", {{"meetingId", "m1"}, {"attendees", "a"}}),
            err("invalid args `extraContext` for command `api_save_summary_context`: command "
                "api_save_summary_context missing required key extraContext"));
  // rfind with position 0 matches only at the start of the text, so 0 means the message begins
  // with this prefix. The wording after it is left open.
  EXPECT_EQ(host.invoke("main", "api_get_summary_context", {{"meetingId", nullptr}})["err"].get<std::string>().rfind(
                "invalid args `meetingId` for command `api_get_summary_context`: ", 0),
            0u);

  // Database failures carry the command's own prefix.
  testing::exec_or_fail(pool, "DROP TABLE meeting_summary_context");
  EXPECT_EQ(host.invoke("main", "api_get_summary_context", m1),
            err("Failed to load summary context: error returned from database: (code: 1) no such table: "
                "meeting_summary_context"));
  EXPECT_EQ(host.invoke("main", "api_save_summary_context", {{"meetingId", "m1"}, {"attendees", "a"}, {"extraContext", "b"}}),
            err("Failed to save summary context: error returned from database: (code: 1) no such table: "
                "meeting_summary_context"));
  // SQLite clears away the write-ahead log when the last connection closes, so this one must be
  // gone before the host shuts down.
  pool.close();

  // On SIGTERM the host checkpoints and closes the database.
  EXPECT_EQ(host.terminate(), 0);
  EXPECT_NE(host.output().find("WAL checkpoint completed successfully"), std::string::npos) << host.output();
  EXPECT_NE(host.output().find("Database cleanup completed successfully"), std::string::npos);
  // Both ends are accepted: the log file removed on the last close, or left behind with a length
  // of 0 by the checkpoint.
  auto wal = host.data_dir() / (std::string(kDatabaseFileName) + "-wal");
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
}

}  // namespace
}  // namespace velmora::database
