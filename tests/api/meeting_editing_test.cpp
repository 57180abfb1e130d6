// Renaming and deleting meetings on a real database file.
#include <filesystem>
#include <string>

#include "api/meeting_test_support.h"
#include "support/temp_dir.h"

namespace velmora::api {
namespace {

namespace fs = std::filesystem;
using testing::MeetingCommands;

// Runs the rename and delete commands through the command entry and reads their effects back with
// plain SQL. The fixture registers the database and stores two meetings: the commands act on 'm',
// while 'other' shows that a statement stays within one id. For deletion, related rows are
// attached first and counted per table before and after, so a forgotten table or a partial
// rollback shows up in the counts.
class MeetingEditing : public MeetingCommands {
 protected:
  void SetUp() override {
    MeetingCommands::SetUp();
    open_database();
    exec(R"sql(
      INSERT INTO meetings (id, title, created_at, updated_at) VALUES
        ('m', 'Weekly', '2025-01-01T10:00:00+00:00', '2025-01-01T10:00:00+00:00'),
        ('other', 'Other', '2025-01-01T10:00:00+00:00', '2025-01-01T10:00:00+00:00');
    )sql");
  }
  // Rows of the meeting's own data in every table that refers to it.
  std::string rows_of(const std::string& id) {
    // Yields five counts in the order meetings, transcripts, summary_processes, transcript_chunks,
    // meeting_summary_context. A meeting filled by add_everything gives "1 2 1 1 1"; an id without
    // rows gives "0 0 0 0 0", since COUNT answers 0 and not NULL.
    return scalar("SELECT (SELECT COUNT(*) FROM meetings WHERE id = '" + id + "') || ' ' ||"
                  " (SELECT COUNT(*) FROM transcripts WHERE meeting_id = '" + id + "') || ' ' ||"
                  " (SELECT COUNT(*) FROM summary_processes WHERE meeting_id = '" + id + "') || ' ' ||"
                  " (SELECT COUNT(*) FROM transcript_chunks WHERE meeting_id = '" + id + "') || ' ' ||"
                  " (SELECT COUNT(*) FROM meeting_summary_context WHERE meeting_id = '" + id + "')");
  }
  // Adds no meetings row, so the meeting has to be stored beforehand. Line ids are built from the
  // meeting id ('m-t1', 'other-t1') so that two meetings can be filled without a clash.
  void add_everything(const std::string& id) {
    exec("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('" + id + "-t1', '" + id +
         "', 'a', 't'), ('" + id + "-t2', '" + id + "', 'b', 't');"
         "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('" + id +
         "', 'completed', 'x', 'x');"
         "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) VALUES ('" + id +
         "', 'text', 'ollama', 'm', 'x');"
         "INSERT INTO meeting_summary_context (meeting_id, attendees, extra_context, updated_at) VALUES ('" + id +
         "', 'Ann', '', 'x');");
  }
};

TEST_F(MeetingEditing, RenameStoresAnyTitleAndMovesUpdatedAt) {
  for (const char* title : {"", "Weekly", "  Q3 review  "}) {
    SCOPED_TRACE(std::string("title \"") + title + "\"");
    // Puts the old time back so that each title has to move it; otherwise the first rename would
    // satisfy the later passes.
    exec("UPDATE meetings SET updated_at = '2025-01-01T10:00:00+00:00' WHERE id = 'm'");
    EXPECT_EQ(ok("api_save_meeting_title", {{"meetingId", "m"}, {"title", title}}).dump(),
              R"({"message":"Meeting title saved successfully"})");
    EXPECT_EQ(scalar("SELECT title FROM meetings WHERE id = 'm'"), title);
    const std::string updated = scalar("SELECT updated_at FROM meetings WHERE id = 'm'");
    // This compares text, which follows time because year, month and day come first.
    EXPECT_GT(updated, "2025-01-01T10:00:00+00:00");
    // Read back in the answer form.
    EXPECT_TRUE(ok("api_get_meeting_metadata", {{"meetingId", "m"}})["updated_at"].get<std::string>().ends_with("+00:00"));
  }
  EXPECT_EQ(scalar("SELECT title FROM meetings WHERE id = 'other'"), "Other");
  EXPECT_EQ(err("api_save_meeting_title", {{"meetingId", "ghost"}, {"title", "x"}}), "No meeting found with id ghost");
  // Renaming an unknown id must not create a meeting.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM meetings WHERE title = 'x'"), "0");
}

TEST_F(MeetingEditing, DeleteRemovesEveryRowOfTheMeetingAndNoFile) {
  velmora::testing::TempDir rec;
  velmora::testing::write_file(rec / "audio.mp4", "x");
  // The meeting points at an existing folder, so a deletion that touched files would have
  // something to remove.
  exec("UPDATE meetings SET folder_path = '" + rec.path().string() + "' WHERE id = 'm'");
  add_everything("m");
  // The second meeting gets the same rows, so a delete without its id condition would be noticed.
  add_everything("other");
  EXPECT_EQ(rows_of("m"), "1 2 1 1 1");

  EXPECT_EQ(ok("api_delete_meeting", {{"meetingId", "m"}}).dump(),
            R"({"status":"success","message":"Meeting deleted successfully"})");
  EXPECT_EQ(rows_of("m"), "0 0 0 0 0");
  EXPECT_EQ(rows_of("other"), "1 2 1 1 1");
  EXPECT_TRUE(fs::exists(rec / "audio.mp4"));
  EXPECT_EQ(err("api_get_meeting_metadata", {{"meetingId", "m"}}), "Meeting not found: m");

  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(err("api_delete_meeting", {{"meetingId", "m"}}), "Meeting not found or could not be deleted: m");
  // A meeting with nothing attached is deleted as well.
  exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('bare', 'B', 'x', 'x')");
  EXPECT_TRUE(ok("api_delete_meeting", {{"meetingId", "bare"}}).is_object());
  EXPECT_EQ(rows_of("bare"), "0 0 0 0 0");
}

TEST_F(MeetingEditing, AFailingStatementRollsTheDeletionBack) {
  add_everything("m");
  // The trigger fires per deleted row, so it needs the lines added above. In SQLite, RAISE(ABORT)
  // undoes only the failing statement and leaves the transaction open; the earlier deletes come
  // back only if the command rolls back.
  exec("CREATE TRIGGER keep_lines BEFORE DELETE ON transcripts BEGIN SELECT RAISE(ABORT, 'lines are kept'); END;");
  auto error = err("api_delete_meeting", {{"meetingId", "m"}});
  EXPECT_TRUE(error.starts_with("Failed to delete meeting: ")) << error;
  // The database's own message stays in the error after the command's prefix.
  EXPECT_NE(error.find("lines are kept"), std::string::npos) << error;
  // The chunk and summary rows deleted before the failure are back.
  EXPECT_EQ(rows_of("m"), "1 2 1 1 1");
}

}  // namespace
}  // namespace velmora::api
