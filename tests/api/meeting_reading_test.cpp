// The meeting reading commands on a real database file: the list, one meeting, its
// record, pages of lines, the audio path and the folder request; blank identifiers and
// the order in which state and arguments are checked.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "api/meeting_test_support.h"
#include "support/temp_dir.h"

namespace velmora::api {
namespace {

namespace fs = std::filesystem;
using testing::MeetingCommands;

// Stores meetings and lines with direct SQL, so that the tests choose ids, times and gaps
// themselves, then reads them back through the command entry. Many answers are compared as dumped
// JSON, which fixes key order, number form and left-out keys as well as values. Failures are
// provoked with unknown or blank ids, bad page arguments, missing folders and renamed tables, and
// each command's exact error text is checked. The last test uses the base fixture directly,
// because there the database is opened but not registered.
class MeetingReading : public MeetingCommands {
 protected:
  void SetUp() override {
    MeetingCommands::SetUp();
    open_database();
  }
  // The one time given serves as both created_at and updated_at. A failed ASSERT in this helper
  // leaves only the helper: the test goes on with the failure recorded.
  void add_meeting(const std::string& id, const std::string& title, const std::string& created,
                   std::optional<std::string> folder = std::nullopt) {
    auto done = pool().execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, ?, ?, ?, ?)", id, title,
        created, created, folder);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
  // A line has all three times or none. A start of 5.0 gives an end of 5.5 and a duration of 0.5.
  void add_line(const std::string& meeting, const std::string& id, std::optional<double> start) {
    std::optional<double> end, duration;
    if (start) end = *start + 0.5, duration = 0.5;
    auto done = pool().execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration) "
        "VALUES (?, ?, ?, 'ts', ?, ?, ?)",
        id, meeting, "text " + id, start, end, duration);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
  // For pages that must succeed; refused arguments are sent through err instead.
  core::Json page(const std::string& meeting, std::int64_t limit, std::int64_t offset) {
    return ok("api_get_meeting_transcripts", {{"meetingId", meeting}, {"limit", limit}, {"offset", offset}});
  }
};

TEST_F(MeetingReading, ListIsNewestFirstWithThreeKeys) {
  // Without meetings the answer is an empty array, not null or an error.
  EXPECT_EQ(ok("api_get_meetings"), core::Json::array());
  add_meeting("old", "Old", "2025-01-01T10:00:00+00:00");
  // Stored between the other two and given a folder, so that neither storage order nor a folder
  // key could pass unnoticed in the expected list.
  add_meeting("new", "New", "2025-03-07T09:15:02.500+00:00", "/rec/new");
  add_meeting("mid", "Mid", "2025-02-01T10:00:00+00:00");
  EXPECT_EQ(ok("api_get_meetings").dump(),
            R"([{"id":"new","title":"New","created_at":"2025-03-07T09:15:02.500+00:00"},)"
            R"({"id":"mid","title":"Mid","created_at":"2025-02-01T10:00:00+00:00"},)"
            R"({"id":"old","title":"Old","created_at":"2025-01-01T10:00:00+00:00"}])");
}

TEST_F(MeetingReading, OneMeetingWithItsLinesInStorageOrder) {
  // The plain form that a rename writes comes back in the offset form.
  add_meeting("m", "Weekly", "2025-03-07 09:15:02.5");
  // l2 is stored first and has a time, l1 has none. Here l2 stays first, whereas the paged command
  // would put the untimed l1 ahead of it.
  add_line("m", "l2", 5.0);
  add_line("m", "l1", std::nullopt);
  // The stored "09:15:02.5" comes back with "T", three fraction digits and an offset:
  // "09:15:02.500+00:00". The untimed line lacks its three time keys; they are not answered as
  // null.
  EXPECT_EQ(ok("api_get_meeting", {{"meetingId", "m"}}).dump(),
            R"({"id":"m","title":"Weekly","created_at":"2025-03-07T09:15:02.500+00:00",)"
            R"("updated_at":"2025-03-07T09:15:02.500+00:00","transcripts":[)"
            R"({"id":"l2","text":"text l2","timestamp":"ts","audio_start_time":5.0,"audio_end_time":5.5,"duration":0.5},)"
            R"({"id":"l1","text":"text l1","timestamp":"ts"}]})");
  // For an unknown id this command passes on the database layer's text, unlike the metadata
  // command, which has its own "Meeting not found".
  EXPECT_EQ(err("api_get_meeting", {{"meetingId", "ghost"}}),
            "Failed to retrieve meeting: no rows returned by a query that expected to return at least one row");
}

TEST_F(MeetingReading, MetadataLeavesOutAMissingFolder) {
  add_meeting("with", "A", "2025-01-01T10:00:00+00:00", "/rec/a");
  add_meeting("without", "B", "2025-01-01T10:00:00+00:00");
  EXPECT_EQ(ok("api_get_meeting_metadata", {{"meetingId", "with"}}).dump(),
            R"({"id":"with","title":"A","created_at":"2025-01-01T10:00:00+00:00",)"
            R"("updated_at":"2025-01-01T10:00:00+00:00","folder_path":"/rec/a"})");
  // Without a folder the key is absent, so a reader has to test for the key and not for null.
  EXPECT_EQ(ok("api_get_meeting_metadata", {{"meetingId", "without"}}).dump(),
            R"({"id":"without","title":"B","created_at":"2025-01-01T10:00:00+00:00",)"
            R"("updated_at":"2025-01-01T10:00:00+00:00"})");
  EXPECT_EQ(err("api_get_meeting_metadata", {{"meetingId", "ghost"}}), "Meeting not found: ghost");
}

// One page request over 25 stored lines and what it must answer. The first start is compared only
// if lines are expected.
struct PageCase {
  std::int64_t limit;
  std::int64_t offset;
  std::size_t lines;
  bool has_more;
  double first_start;  // start time of the first line answered
};

TEST_F(MeetingReading, PagesOfTwentyFiveLines) {
  add_meeting("m", "M", "2025-01-01T10:00:00+00:00");
  // Stored out of order: the page orders by start time.
  for (int i = 24; i >= 0; --i) add_line("m", "l" + std::to_string(i), i * 2.0);
  // Line i starts at i * 2.0, so offset 20 begins at 40.0 and has 5 lines left. The expected
  // has_more is true while offset plus answered lines is below 25: 10 + 10 = 20 gives true, 20 + 5
  // = 25 gives false. With limit 0 at offset 0 the page is empty, yet has_more is true because 0
  // is below 25.
  const std::vector<PageCase> cases = {
      {10, 20, 5, false, 40.0}, {10, 10, 10, true, 20.0}, {10, 30, 0, false, 0},
      {0, 0, 0, true, 0},       {0, 25, 0, false, 0},     {25, 0, 25, false, 0.0},
      {30, 24, 1, false, 48.0}, {10, 0, 10, true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", offset " + std::to_string(c.offset));
    auto answer = page("m", c.limit, c.offset);
    // Asserted and not just expected, because the first line is read below on the strength of this
    // count.
    ASSERT_EQ(answer["transcripts"].size(), c.lines);
    EXPECT_EQ(answer["total_count"], 25);
    EXPECT_EQ(answer["has_more"], c.has_more);
    if (c.lines > 0) {
      EXPECT_EQ(answer["transcripts"][0]["audio_start_time"], c.first_start);
    }
  }
  // The keys of the page in order.
  auto answer = page("m", 1, 0);
  std::vector<std::string> keys;
  for (auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"transcripts", "total_count", "has_more"}));
}

// A negative limit or offset would be read by the database as "no limit" and "from the
// start", and the page's `has_more` would stay true for ever for a caller that pages by it.
TEST_F(MeetingReading, NegativeLimitOrOffsetIsRefused) {
  add_meeting("m", "M", "2025-01-01T10:00:00+00:00");
  add_line("m", "only", 1.0);
  struct Case {
    const char* meeting;
    std::int64_t limit;
    std::int64_t offset;
    std::string expected;
  };
  // The limit is checked before the offset, so -1 with -5 names only the limit. The unknown
  // meeting gets the same refusal instead of the empty page it has with valid arguments. INT64_MIN
  // must appear in full in the message.
  const Case cases[] = {
      {"m", -1, 0, "Failed to retrieve transcripts: limit cannot be negative (got -1)"},
      {"m", 10, -5, "Failed to retrieve transcripts: offset cannot be negative (got -5)"},
      {"m", -1, -5, "Failed to retrieve transcripts: limit cannot be negative (got -1)"},
      {"ghost", -1, -5, "Failed to retrieve transcripts: limit cannot be negative (got -1)"},
      {"m", INT64_MIN, 0, "Failed to retrieve transcripts: limit cannot be negative (got -9223372036854775808)"},
      {"m", 1, INT64_MIN, "Failed to retrieve transcripts: offset cannot be negative (got -9223372036854775808)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.meeting) + ", limit " + std::to_string(c.limit) + ", offset " + std::to_string(c.offset));
    EXPECT_EQ(err("api_get_meeting_transcripts", {{"meetingId", c.meeting}, {"limit", c.limit}, {"offset", c.offset}}),
              c.expected);
  }
  // The largest values are still pages.
  EXPECT_EQ(page("m", INT64_MAX, 0)["transcripts"].size(), 1u);
  // Offset plus limit would overflow a signed 64-bit number here, so has_more cannot rest on that
  // sum. The offset lies past the single line, hence an empty page and false.
  EXPECT_EQ(page("m", 1, INT64_MAX).dump(), R"({"transcripts":[],"total_count":1,"has_more":false})");
}

TEST_F(MeetingReading, LinesWithoutTimesComeFirstWithoutTheirKeys) {
  add_meeting("m", "M", "2025-01-01T10:00:00+00:00");
  add_line("m", "timed", 1.0);
  // Stored second but answered first: SQLite sorts NULL before numbers in ascending order.
  add_line("m", "untimed", std::nullopt);
  auto answer = page("m", 10, 0);
  EXPECT_EQ(answer["transcripts"][0].dump(), R"({"id":"untimed","text":"text untimed","timestamp":"ts"})");
  EXPECT_EQ(answer["transcripts"][1]["id"], "timed");
  // A meeting that does not exist has an empty page, not an error.
  EXPECT_EQ(page("ghost", 10, 0).dump(), R"({"transcripts":[],"total_count":0,"has_more":false})");
  // The page arguments are whole 64-bit numbers, both required.
  EXPECT_EQ(err("api_get_meeting_transcripts", {{"meetingId", "m"}, {"limit", 2.5}, {"offset", 0}}),
            "invalid args `limit` for command `api_get_meeting_transcripts`: invalid type: floating point `2.5`, "
            "expected i64");
  // Errors from decoding the arguments lack the "Failed to retrieve transcripts" prefix that the
  // command puts before its own.
  EXPECT_EQ(err("api_get_meeting_transcripts", {{"meetingId", "m"}, {"limit", 1}}),
            "invalid args `offset` for command `api_get_meeting_transcripts`: command api_get_meeting_transcripts "
            "missing required key offset");
}

TEST_F(MeetingReading, BlankIdentifiers) {
  const std::string empty = "encountered unexpected or invalid data: meeting_id cannot be empty";
  // The prefix differs by command, and the audio path shares that of api_get_meeting.
  const std::vector<std::pair<const char*, std::string>> commands = {
      {"api_get_meeting", "Failed to retrieve meeting: " + empty},
      {"api_get_meeting_metadata", "Failed to retrieve meeting metadata: " + empty},
      {"api_get_meeting_transcripts", "Failed to retrieve transcripts: " + empty},
      {"api_get_meeting_audio_path", "Failed to retrieve meeting: " + empty},
      {"open_meeting_folder", "Meeting not found"},  // looked up like any other id
      {"api_save_meeting_title", "Failed to update meeting: " + empty},
      {"api_delete_meeting", "Failed to delete meeting: " + empty},
  };
  // Blank goes beyond ASCII: the no-break space U+00A0, the ideographic space U+3000 and the em
  // space U+2003 count as well.
  for (const char* blank : {"", " ", "\t\n", "\u00a0", "\u3000 \u2003"}) {
    for (const auto& [command, expected] : commands) {
      SCOPED_TRACE(std::string(command) + " with \"" + blank + "\"");
      // One argument object serves all the commands; keys a command does not use, such as a limit
      // for a deletion, do no harm.
      core::Json args = {{"meetingId", blank}, {"limit", 10}, {"offset", 0}, {"title", "T"}};
      EXPECT_EQ(err(command, args), expected);
    }
  }
}

TEST_F(MeetingReading, AudioPathOfTheMeetingFolder) {
  velmora::testing::TempDir rec;
  velmora::testing::write_file(rec / "audio.wav", "RIFF");
  add_meeting("has", "A", "2025-01-01T10:00:00+00:00", rec.path().string());
  // This folder is never created, so the meeting has a path with nothing behind it.
  add_meeting("gone", "B", "2025-01-01T10:00:00+00:00", (rec / "deleted").string());
  add_meeting("none", "C", "2025-01-01T10:00:00+00:00");
  EXPECT_EQ(ok("api_get_meeting_audio_path", {{"meetingId", "has"}}), (rec / "audio.wav").string());
  // A folder that is gone, a meeting without a folder and an unknown meeting all answer null. Only
  // a blank id or a database failure is an error for this command.
  EXPECT_EQ(ok("api_get_meeting_audio_path", {{"meetingId", "gone"}}), nullptr);
  EXPECT_EQ(ok("api_get_meeting_audio_path", {{"meetingId", "none"}}), nullptr);
  EXPECT_EQ(ok("api_get_meeting_audio_path", {{"meetingId", "ghost"}}), nullptr);
  // A file name that is not UTF-8 (found by listing the folder) is answered with U+FFFD
  // in place of the bad byte.
  velmora::testing::TempDir other;
  // The byte E9 followed by a dot is not valid UTF-8, and JSON text has to be UTF-8, so the name
  // cannot be answered byte for byte.
  velmora::testing::write_file(other / std::string("caf\xe9.mp3"), "x");
  add_meeting("odd", "D", "2025-01-01T10:00:00+00:00", other.path().string());
  EXPECT_EQ(ok("api_get_meeting_audio_path", {{"meetingId", "odd"}}), (other / "caf\xef\xbf\xbd.mp3").string());
}

TEST_F(MeetingReading, OpenMeetingFolder) {
  velmora::testing::TempDir rec;
  fs::create_directories(rec / "meeting");
  velmora::testing::write_file(rec / "a-file", "x");
  add_meeting("ok", "A", "2025-01-01T10:00:00+00:00", (rec / "meeting").string());
  add_meeting("nofolder", "B", "2025-01-01T10:00:00+00:00");
  add_meeting("deleted", "C", "2025-01-01T10:00:00+00:00", (rec / "deleted").string());
  // The path exists but is a plain file, which is refused with the same text as a missing folder.
  add_meeting("file", "D", "2025-01-01T10:00:00+00:00", (rec / "a-file").string());

  EXPECT_EQ(ok("open_meeting_folder", {{"meetingId", "ok"}}), nullptr);
  // The fake opener records what it was asked to open, so the path can be checked without a file
  // manager.
  EXPECT_EQ(opener_->opened(), (std::vector<fs::path>{rec / "meeting"}));
  EXPECT_EQ(err("open_meeting_folder", {{"meetingId", "ghost"}}), "Meeting not found");
  EXPECT_EQ(err("open_meeting_folder", {{"meetingId", "nofolder"}}),
            "Recording folder path not available for this meeting");
  EXPECT_EQ(err("open_meeting_folder", {{"meetingId", "deleted"}}),
            "Recording folder not found: " + (rec / "deleted").string());
  EXPECT_EQ(err("open_meeting_folder", {{"meetingId", "file"}}), "Recording folder not found: " + (rec / "a-file").string());
  // Still one entry: the four refusals above were decided before the opener was called.
  EXPECT_EQ(opener_->opened().size(), 1u);

  // From here the opener itself fails, and its message is passed on behind the command's prefix.
  opener_->fail_with("No such file or directory");
  EXPECT_EQ(err("open_meeting_folder", {{"meetingId", "ok"}}), "Failed to open folder: No such file or directory");
}

TEST_F(MeetingReading, DatabaseFailuresCarryEachCommandsPrefix) {
  add_meeting("m", "M", "2025-01-01T10:00:00+00:00");
  // Renaming the table makes the query itself fail. The meeting row is still there, so
  // api_get_meeting gets past its first lookup and fails on the lines.
  exec("ALTER TABLE transcripts RENAME TO transcripts_gone");
  const std::string missing = "error returned from database: (code: 1) no such table: transcripts";
  EXPECT_EQ(err("api_get_meeting", {{"meetingId", "m"}}), "Failed to retrieve meeting: " + missing);
  EXPECT_EQ(err("api_get_meeting_transcripts", {{"meetingId", "m"}, {"limit", 1}, {"offset", 0}}),
            "Failed to retrieve transcripts: " + missing);
  // Now the meeting lookup fails as well, which reaches the commands that did not need the lines.
  exec("ALTER TABLE meetings RENAME TO meetings_gone");
  const std::string no_meetings = "error returned from database: (code: 1) no such table: meetings";
  // The list command is the exception: it hands on the database error without a prefix.
  EXPECT_EQ(err("api_get_meetings"), no_meetings);
  EXPECT_EQ(err("api_get_meeting_metadata", {{"meetingId", "m"}}), "Failed to retrieve meeting metadata: " + no_meetings);
  EXPECT_EQ(err("api_get_meeting_audio_path", {{"meetingId", "m"}}), "Failed to retrieve meeting: " + no_meetings);
  EXPECT_EQ(err("open_meeting_folder", {{"meetingId", "m"}}), "Database error: " + no_meetings);
}

// Before the database exists: the commands that read their state after their arguments
// answer a missing argument first; the others answer the missing state.
TEST_F(MeetingCommands, WithoutADatabaseTheFirstCheckDecides) {
  // The expected text names the command, so it is built per command.
  const auto state_error = [](const std::string& command) {
    return "state not managed for field `state` on command `" + command +
           "`. You must call `.manage()` before using this command";
  };
  for (const char* command : {"api_get_meeting", "api_get_meeting_metadata", "api_get_meeting_transcripts",
                              "api_get_meeting_audio_path"}) {
    SCOPED_TRACE(command);
    // Called without arguments, the missing meetingId is reported although the state is missing
    // too.
    EXPECT_EQ(err(command), std::string("invalid args `meetingId` for command `") + command + "`: command " + command +
                                " missing required key meetingId");
    // With the arguments complete, the same command gets as far as the state. The limit and offset
    // are there for the paged command.
    core::Json args = {{"meetingId", "m"}, {"limit", 1}, {"offset", 0}};
    EXPECT_EQ(err(command, args), state_error(command));
  }
  for (const char* command : {"open_meeting_folder", "api_save_meeting_title", "api_delete_meeting",
                              "api_search_transcripts", "api_save_transcript", "api_get_meetings",
                              "api_get_transcript_config", "api_save_transcript_config"}) {
    SCOPED_TRACE(command);
    // No arguments are sent here either, yet the missing state is answered, so these commands look
    // it up before they decode.
    EXPECT_EQ(err(command), state_error(command));
  }
}

}  // namespace
}  // namespace velmora::api
