// `api_save_transcript` on a real database file: which meeting a recording folder
// reuses, how lines are read, and that a failed save leaves nothing behind.
#include <regex>
#include <string>
#include <vector>

#include "api/meeting_test_support.h"

namespace velmora::api {
namespace {

using testing::MeetingCommands;

// Sends api_save_transcript through the command layer and checks the meetings and transcripts
// tables with SQL afterwards. line(), lines() and save_args() build the JSON arguments the way a
// front end would send them, while seed() inserts earlier meetings directly, so their ids, times
// and line counts are known. ok() and err() then give the answer or the error text of a call. Two
// tables of cases cover the choice of meeting and the reading of single elements; the other tests
// cover repeated saves, stored formats, argument checks and rollback.
core::Json line(const std::string& text, core::Json extra = core::Json::object()) {
  core::Json j = {{"id", "front-" + text}, {"text", text}, {"timestamp", "00:01"}};
  // Extra keys are added to the three required ones or replace them, so a case names only what it
  // varies.
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

core::Json lines(int n) {
  core::Json list = core::Json::array();
  for (int i = 1; i <= n; ++i) list.push_back(line("line " + std::to_string(i), {{"audio_start_time", i * 1.5}}));
  return list;
}

core::Json save_args(const std::string& title, core::Json transcripts, std::optional<std::string> folder) {
  core::Json args = {{"meetingTitle", title}, {"transcripts", std::move(transcripts)}};
  // Without a folder the key is left out altogether; an explicit null is a separate case, tested
  // with hand-written arguments.
  if (folder) args["folderPath"] = *folder;
  return args;
}

class SaveTranscript : public MeetingCommands {
 protected:
  void SetUp() override {
    MeetingCommands::SetUp();
    open_database();
  }
  // A meeting with `n` lines, made as an earlier save would have.
  void seed(const std::string& id, const std::string& title, const std::string& created, const char* folder, int n) {
    // Both times get the same value, so any later difference between them shows that a save
    // touched the meeting.
    auto done = pool().execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, ?, ?, ?, ?)", id, title,
        created, created, folder ? std::optional<std::string>(folder) : std::nullopt);
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(done.has_value()) << done.error().text();
    for (int i = 0; i < n; ++i) {
      // The line id is the meeting id plus an index, such as "a-0", which keeps the ids apart when
      // two meetings are seeded.
      auto l = pool().execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, 'old', 't')",
                              id + "-" + std::to_string(i), id);
      ASSERT_TRUE(l.has_value()) << l.error().text();
    }
  }
  int count(const std::string& sql) { return std::stoi(scalar(sql)); }
};

struct Seed {
  const char* id;
  const char* created;
  const char* folder;
  int lines;
};

// expect_lines is the total the meeting holds after the call, not the number added. expect_updated
// matters only when a meeting is reused.
struct ReuseCase {
  const char* name;
  std::vector<Seed> seeds;
  int lines_sent;
  std::optional<std::string> folder;
  const char* expect_id;  // nullptr: a new meeting
  const char* expect_title;
  int expect_lines;
  bool expect_updated;  // updated_at of a reused meeting moved
};

TEST_F(SaveTranscript, FolderDecidesWhichMeetingHoldsTheLines) {
  // A folder match reuses a meeting, but lines are written only if it has none and the list is not
  // empty. With 3 stored and 2 sent, the meeting keeps its 3 and the title "Old"; with 0 stored
  // and 2 sent, it ends with 2 and the title "New". Among several matches the highest line count
  // wins, then the earliest created_at.
  const std::vector<ReuseCase> cases = {
      {"no folder, no lines: a new meeting", {}, 0, std::nullopt, nullptr, "New", 0, false},
      {"unknown folder, no lines: a new meeting", {{"a", "2025-01-01T10:00:00+00:00", "/rec/one", 2}}, 0,
       "/rec/two", nullptr, "New", 0, false},
      {"folder with lines: kept as it is", {{"a", "2025-01-01T10:00:00+00:00", "/rec/one", 3}}, 2, "/rec/one", "a",
       "Old", 3, false},
      {"folder without lines: title, updated_at and lines replaced",
       {{"a", "2025-01-01T10:00:00+00:00", "/rec/one", 0}}, 2, "/rec/one", "a", "New", 2, true},
      {"folder without lines and an empty list: untouched", {{"a", "2025-01-01T10:00:00+00:00", "/rec/one", 0}}, 0,
       "/rec/one", "a", "Old", 0, false},
      {"most lines win",
       {{"a", "2025-01-01T10:00:00+00:00", "/rec/one", 3}, {"b", "2025-01-02T10:00:00+00:00", "/rec/one", 5}}, 1,
       "/rec/one", "b", "Old", 5, false},
      {"equal counts: earliest created_at text wins",
       {{"a", "2025-02-01T10:00:00+00:00", "/rec/one", 2}, {"b", "2025-01-01T10:00:00+00:00", "/rec/one", 2}}, 1,
       "/rec/one", "b", "Old", 2, false},
      {"a blank folder is not looked up", {{"a", "2025-01-01T10:00:00+00:00", "   ", 0}}, 1, "   ", nullptr, "New", 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share folders and ids, so a meeting left from the previous case could be picked for
    // reuse.
    exec("DELETE FROM meetings");
    for (const auto& s : c.seeds) seed(s.id, "Old", s.created, s.folder, s.lines);
    const int meetings_before = count("SELECT COUNT(*) FROM meetings");

    auto answer = ok("api_save_transcript", save_args("New", lines(c.lines_sent), c.folder));
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["status"], "success");
    EXPECT_EQ(answer["message"], "Transcript saved successfully");
    const std::string id = answer["meeting_id"].get<std::string>();
    if (c.expect_id) {
      EXPECT_EQ(id, c.expect_id);
      EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), meetings_before);
      // Finds the seed that was reused: its created_at must stay, even where title and updated_at
      // are replaced.
      for (const auto& s : c.seeds) {
        if (id == s.id) {
          EXPECT_EQ(scalar("SELECT created_at FROM meetings WHERE id = '" + id + "'"), s.created);
        }
      }
      const bool moved = scalar("SELECT updated_at FROM meetings WHERE id = '" + id + "'") !=
                         scalar("SELECT created_at FROM meetings WHERE id = '" + id + "'");
      EXPECT_EQ(moved, c.expect_updated);
    } else {
      // The part after "meeting-" is a version 4 UUID: the third group starts with 4 and the
      // fourth with 8, 9, a or b.
      EXPECT_TRUE(std::regex_match(id, std::regex("meeting-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << id;
      EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), meetings_before + 1);
      // The new meeting stores the folder exactly as sent, so the blank one is kept as three
      // spaces although it was not used for the lookup.
      EXPECT_EQ(scalar("SELECT IFNULL(folder_path, 'NULL') FROM meetings WHERE id = '" + id + "'"),
                c.folder.value_or("NULL"));
    }
    EXPECT_EQ(scalar("SELECT title FROM meetings WHERE id = '" + id + "'"), c.expect_title);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = '" + id + "'"), c.expect_lines);
  }
}

TEST_F(SaveTranscript, RepeatedSavesOfOneRecording) {
  // Without a folder every save is a meeting of its own.
  auto first = ok("api_save_transcript", save_args("A", core::Json::array(), std::nullopt))["meeting_id"];
  auto second = ok("api_save_transcript", save_args("A", core::Json::array(), std::nullopt))["meeting_id"];
  EXPECT_NE(first, second);
  // With a folder the second identical call answers the first meeting and writes nothing.
  auto in_folder = ok("api_save_transcript", save_args("B", core::Json::array(), "/rec/b"))["meeting_id"];
  const std::string updated = scalar("SELECT updated_at FROM meetings WHERE folder_path = '/rec/b'");
  // The changed title "B2" would show up below if the repeated call wrote to the meeting.
  EXPECT_EQ(ok("api_save_transcript", save_args("B2", core::Json::array(), "/rec/b"))["meeting_id"], in_folder);
  // Two meetings from the saves without a folder and one shared by both saves into /rec/b.
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 3);
  EXPECT_EQ(scalar("SELECT title || ' ' || updated_at FROM meetings WHERE folder_path = '/rec/b'"), "B " + updated);
}

TEST_F(SaveTranscript, StoredRowsCarryNewIdsAndSortableTimeStamps) {
  auto id = ok("api_save_transcript", save_args("T", lines(3), std::nullopt))["meeting_id"].get<std::string>();
  auto later = ok("api_save_transcript", save_args("T", lines(0), std::nullopt))["meeting_id"].get<std::string>();
  // Allows no fraction or one of 3, 6 or 9 digits, and always the offset +00:00. One fixed offset
  // is what lets stamps be ordered as text.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  const std::string created = scalar("SELECT created_at FROM meetings WHERE id = '" + id + "'");
  EXPECT_TRUE(std::regex_match(created, stamp)) << created;
  EXPECT_EQ(scalar("SELECT updated_at FROM meetings WHERE id = '" + id + "'"), created);
  // Compares the stamps as text and strictly, so two saves in a row must not end up with the same
  // stamp.
  EXPECT_LT(created, scalar("SELECT created_at FROM meetings WHERE id = '" + later + "'"));
  // The ids the front end sent are not kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE id LIKE 'front-%'"), 0);
  // 47 is the 11 characters of "transcript-" plus the 36 of a UUID.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = '" + id + "' AND length(id) = 47 AND id LIKE "
                  "'transcript-%'"),
            3);
  EXPECT_EQ(scalar("SELECT group_concat(transcript, '|') FROM transcripts WHERE meeting_id = '" + id + "'"),
            "line 1|line 2|line 3");
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE summary IS NOT NULL OR action_items IS NOT NULL OR "
                  "key_points IS NOT NULL OR speaker IS NOT NULL"),
            0);
}

// Exactly one of error and stored is set in each case, and error decides which branch the test
// takes.
struct ElementCase {
  const char* name;
  core::Json element;
  const char* error;   // the reader's text, nullptr when the element is read
  const char* stored;  // start|end|duration as stored, for elements that are read
};

TEST_F(SaveTranscript, ReadsEachElementOrRejectsTheWholeCall) {
  const std::vector<ElementCase> cases = {
      {"integer start", line("a", {{"audio_start_time", 12}}), nullptr, "12.0|NULL|NULL"},
      {"all three numbers", line("a", {{"audio_start_time", 1.25}, {"audio_end_time", 2.5}, {"duration", 1.25}}),
       nullptr, "1.25|2.5|1.25"},
      {"null duration", line("a", {{"duration", nullptr}}), nullptr, "NULL|NULL|NULL"},
      {"unknown keys ignored", line("a", {{"speaker", "Ann"}, {"confidence", 0.9}}), nullptr, "NULL|NULL|NULL"},
      {"no text", core::Json{{"id", "x"}, {"timestamp", "t"}}, "missing field `text`", nullptr},
      {"no id", core::Json{{"text", "x"}, {"timestamp", "t"}}, "missing field `id`", nullptr},
      {"numeric timestamp", core::Json{{"id", "x"}, {"text", "x"}, {"timestamp", 5}},
       "invalid type: integer `5`, expected a string", nullptr},
      {"start as text", line("a", {{"audio_start_time", "1.5"}}), "invalid type: string \"1.5\", expected f64", nullptr},
      {"not an object", core::Json("hello"), "invalid type: string \"hello\", expected struct TranscriptSegment",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM meetings");
    // The element follows a good one: the first bad element fails the call.
    auto args = save_args("T", core::Json::array({line("first"), c.element}), std::nullopt);
    if (c.error) {
      EXPECT_EQ(err("api_save_transcript", args),
                std::string("Invalid transcript data format: ") + c.error + ". Please check the data structure.");
      // The first element was valid, so zero rows prove that it was not stored before the second
      // was rejected.
      EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
      EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), 0);
    } else {
      ok("api_save_transcript", args);
      // The text 'a' selects the element under test and leaves out the good line "first", whose
      // numbers are all NULL.
      EXPECT_EQ(scalar("SELECT IFNULL(audio_start_time, 'NULL') || '|' || IFNULL(audio_end_time, 'NULL') || '|' || "
                       "IFNULL(duration, 'NULL') FROM transcripts WHERE transcript = 'a'"),
                c.stored);
      // The expected type follows from the first of the three stored parts. For the integer 12 it
      // must be "real", so the number was converted before it was stored.
      EXPECT_EQ(scalar("SELECT typeof(audio_start_time) FROM transcripts WHERE transcript = 'a'"),
                std::string(c.stored).starts_with("NULL") ? "null" : "real");
    }
  }
}

TEST_F(SaveTranscript, TheArrayItselfIsCheckedByTheDispatcher) {
  const std::string prefix = "invalid args `transcripts` for command `api_save_transcript`: ";
  // Written by hand because save_args() always adds the transcripts key. A missing key and a null
  // one get different messages.
  EXPECT_EQ(err("api_save_transcript", {{"meetingTitle", "T"}}),
            prefix + "command api_save_transcript missing required key transcripts");
  EXPECT_EQ(err("api_save_transcript", {{"meetingTitle", "T"}, {"transcripts", nullptr}}),
            prefix + "invalid type: null, expected a sequence");
  EXPECT_EQ(err("api_save_transcript", {{"meetingTitle", "T"}, {"transcripts", core::Json::object()}}),
            prefix + "invalid type: map, expected a sequence");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
  // A null folder is the same as none.
  ok("api_save_transcript", {{"meetingTitle", ""}, {"transcripts", core::Json::array()}, {"folderPath", nullptr}});
  // Nothing after the bar means that the empty title was accepted and stored as it is.
  EXPECT_EQ(scalar("SELECT IFNULL(folder_path, 'NULL') || '|' || title FROM meetings"), "NULL|");
}

TEST_F(SaveTranscript, AFailingLineInsertLeavesNothingBehind) {
  // Refuses the third of five lines, so a save that did not undo its earlier inserts would leave
  // two lines and a meeting behind.
  exec("CREATE TRIGGER refuse_third BEFORE INSERT ON transcripts WHEN NEW.transcript = 'line 3' "
       "BEGIN SELECT RAISE(ABORT, 'third line refused'); END;");
  auto error = err("api_save_transcript", save_args("T", lines(5), std::nullopt));
  EXPECT_TRUE(error.starts_with("Failed to save transcript: ")) << error;
  // The database's own message must stay in the error text, after the general prefix.
  EXPECT_NE(error.find("third line refused"), std::string::npos) << error;
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), 0);

  // A reused meeting keeps its title and time when its lines cannot be stored.
  seed("a", "Old", "2025-01-01T10:00:00+00:00", "/rec/one", 0);
  EXPECT_TRUE(err("api_save_transcript", save_args("New", lines(5), "/rec/one")).starts_with("Failed to save transcript: "));
  EXPECT_EQ(scalar("SELECT title || ' ' || updated_at FROM meetings WHERE id = 'a'"), "Old 2025-01-01T10:00:00+00:00");
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), 0);
}

}  // namespace
}  // namespace velmora::api
