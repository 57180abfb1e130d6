// What the start does with a retranscription that the process did not outlive: the
// files that agree with the database win. The kept files and the run's record are the
// ones a run makes (PreviousMeetingFiles), left as a killed process leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "audio/retranscription/interrupted_retranscriptions.h"
#include "audio/retranscription/previous_meeting_files.h"
#include "core/file_io.h"
#include "core/private_folder.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::write_file;

constexpr const char* kOldTranscript = R"({"segments": ["old"]})";
constexpr const char* kNewTranscript = R"({"segments": ["new"]})";
constexpr const char* kOldMetadata = R"({"status": "completed"})";
constexpr const char* kNewMetadata = R"({"retranscribed_at": "now", "status": "completed"})";

struct Case {
  const char* name;
  bool had_metadata;                  // the meeting had a metadata.json before the run
  const char* new_row;                // the run's first row ("" : it stores none)
  const char* old_row;                // a row the meeting had ("": none)
  std::set<std::string> stored_rows;  // what the database holds after the kill
  // How far the process got: the record written (false: killed while keeping the files),
  // and, when the start had begun putting them back, the files it had put back.
  bool record = true;
  bool transcript_put_back = false;
  bool lookup_fails = false;
  bool held = false;  // the run goes on in a running copy
  // What the folder holds afterwards.
  bool new_files;  // the run's files; false: the ones before it
  bool settled;    // the kept files are gone
};

const Case kCases[] = {
    {"killed after its rows were stored", true, "new-1", "old-1", {"new-1"}, true, false, false, false, true, true},
    {"killed while its rows waited", true, "new-1", "old-1", {"old-1"}, true, false, false, false, false, true},
    {"killed while its rows waited, no metadata.json before",
     false,
     "new-1",
     "old-1",
     {"old-1"},
     true,
     false,
     false,
     false,
     false,
     true},
    {"a start that had put back a file already",
     true,
     "new-1",
     "old-1",
     {"old-1"},
     true,
     true,
     false,
     false,
     false,
     true},
    {"no rows stored by a run of empty texts, stored", true, "", "old-1", {}, true, false, false, false, true, true},
    {"no rows stored by a run of empty texts, waited",
     true,
     "",
     "old-1",
     {"old-1"},
     true,
     false,
     false,
     false,
     false,
     true},
    {"a meeting without rows, a run of empty texts", true, "", "", {}, true, false, false, false, true, true},
    {"killed before its record: nothing written yet",
     true,
     "new-1",
     "old-1",
     {"old-1"},
     false,
     false,
     false,
     false,
     false,
     true},
    {"the database cannot tell", true, "new-1", "old-1", {"old-1"}, true, false, true, false, true, false},
    {"under way in a running copy", true, "new-1", "old-1", {"old-1"}, true, false, false, true, true, false},
};

// The ".previous." folders of `meeting`.
std::vector<fs::path> kept_folders(const fs::path& meeting) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(meeting)) {
    if (entry.path().filename().string().starts_with(".previous.")) found.push_back(entry.path());
  }
  return found;
}

TEST(InterruptedRetranscriptions, TheFilesThatAgreeWithTheDatabaseWin) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    velmora::testing::TempDir dir;
    const fs::path recordings = dir / "Recordings";
    const fs::path meeting = recordings / "Standup_2025-03-07_14-05";
    write_file(meeting / "audio.mp4", "audio");
    write_file(meeting / "transcripts.json", kOldTranscript);
    if (c.had_metadata) write_file(meeting / "metadata.json", kOldMetadata);

    // The run keeps the old files, then writes the new ones.
    auto previous = PreviousMeetingFiles::keep(
        meeting, {"transcripts.json", "metadata.json"},
        {.meeting_id = "meeting-1", .new_row = c.new_row, .old_row = c.old_row, .files = {}});
    ASSERT_TRUE(previous) << previous.error();
    std::optional<PreviousMeetingFiles> running;
    if (c.held) {
      running.emplace(std::move(*previous));
    } else {
      // What a killed process leaves: the folder as it was, held by no one.
      const auto made = kept_folders(meeting);
      ASSERT_EQ(made.size(), 1u);
      const fs::path left = meeting / (".previous." + core::random_name_part() + ".tmp");
      fs::copy(made[0], left);
      if (!c.record) fs::remove(left / kRetranscriptionRunRecord);
      if (c.transcript_put_back) fs::rename(left / "transcripts.json", meeting / "transcripts.json");
      { auto gone = std::move(*previous); }
    }
    if (!c.transcript_put_back) write_file(meeting / "transcripts.json", kNewTranscript);
    write_file(meeting / "metadata.json", kNewMetadata);
    // A write of the run's, not yet in place.
    const std::string unfinished = core::temporary_name_for("metadata.json");
    write_file(meeting / unfinished, kNewMetadata);

    const TranscriptRowLookup lookup = [&](const std::string& meeting_id,
                                           const std::string& row) -> std::expected<bool, std::string> {
      EXPECT_EQ(meeting_id, "meeting-1");
      if (c.lookup_fails) return std::unexpected(std::string("database is locked"));
      return c.stored_rows.contains(row);
    };
    (void)settle_interrupted_retranscriptions(recordings, lookup);

    EXPECT_EQ(kept_folders(meeting).empty(), c.settled);
    if (!c.record) {
      // Nothing of such a run is in the folder; what the test wrote stays as it is.
      EXPECT_EQ(read_file(meeting / "transcripts.json"), kNewTranscript);
      continue;
    }
    if (c.new_files) {
      EXPECT_EQ(read_file(meeting / "transcripts.json"), kNewTranscript);
      EXPECT_EQ(read_file(meeting / "metadata.json"), kNewMetadata);
    } else {
      EXPECT_EQ(read_file(meeting / "transcripts.json"), kOldTranscript);
      if (c.had_metadata) {
        EXPECT_EQ(read_file(meeting / "metadata.json"), kOldMetadata);
      } else {
        EXPECT_FALSE(fs::exists(meeting / "metadata.json"));
      }
      EXPECT_FALSE(fs::exists(meeting / unfinished)) << "nothing left to finish the run later";
    }
    EXPECT_EQ(read_file(meeting / "audio.mp4"), "audio");
  }
}

TEST(InterruptedRetranscriptions, TheRecordSaysWhatItKept) {
  const RetranscriptionRun run{.meeting_id = "meeting-1",
                               .new_row = "transcript-2",
                               .old_row = "old-1",
                               .files = {{"transcripts.json", true}, {"metadata.json", false}}};
  auto back = retranscription_run_from_json(to_json(run));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->meeting_id, run.meeting_id);
  EXPECT_EQ(back->new_row, run.new_row);
  EXPECT_EQ(back->old_row, run.old_row);
  EXPECT_EQ(back->files.size(), 2u);
  // A record that names a file outside the folder, or lacks a field, is no record.
  for (const char* text : {R"({"meeting_id":"m","new_row":"","old_row":"","files":{"../x":true}})",
                           R"({"meeting_id":"m","new_row":"","old_row":"","files":{"a/b":true}})",
                           R"({"meeting_id":"m","new_row":"","files":{}})",
                           R"({"meeting_id":"","new_row":"","old_row":"","files":{}})", R"([1])"}) {
    EXPECT_FALSE(retranscription_run_from_json(core::Json::parse(text))) << text;
  }
}

}  // namespace
}  // namespace velmora::audio
