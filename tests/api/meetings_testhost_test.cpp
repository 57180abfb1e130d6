// A recorded meeting from save to delete through velmora-testhost, as the page drives it.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/testhost.h"

namespace velmora::api {
namespace {

using velmora::testing::TestHost;

// Sends commands by name with JSON arguments to the test host and checks its "ok" or "err"
// answers. The first test is one long sequence in which steps depend on earlier ones: saving
// yields the meeting id, reading yields the times and line ids, and the later expectations are
// built from these. The second test covers the folder commands with a folder that exists, since
// the first uses a path that does not. Both create the database first, because the meeting
// commands need its state.
TEST(MeetingsThroughTheHost, SaveListReadSearchRenameDelete) {
  TestHost host;
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), (core::Json{{"ok", nullptr}}));

  // The first line gives its start as the integer 0, which comes back as 0.0. The second has no
  // times, so its time keys must stay absent in the answers.
  core::Json transcripts = core::Json::array({
      {{"id", "live-1"}, {"text", "Welcome to the budget review"}, {"timestamp", "10:00:01"}, {"audio_start_time", 0},
       {"audio_end_time", 2.5}, {"duration", 2.5}},
      {{"id", "live-2"}, {"text", "No time for this line"}, {"timestamp", "10:00:05"}},
  });
  auto saved = host.invoke("main", "api_save_transcript",
                           {{"meetingTitle", "Budget review"}, {"transcripts", transcripts}, {"folderPath", "/rec/b"}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  // The id is made while saving and is not known beforehand, so it is spliced into the expected
  // texts below.
  const std::string id = saved["ok"]["meeting_id"];
  EXPECT_EQ(saved.dump(), R"({"ok":{"status":"success","message":"Transcript saved successfully","meeting_id":")" + id +
                              R"("}})");

  auto list = host.invoke("main", "api_get_meetings")["ok"];
  ASSERT_EQ(list.size(), 1u);
  const std::string created = list[0]["created_at"];
  // The fraction is optional in the pattern, but the offset must be +00:00.
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)"))) << created;
  EXPECT_EQ(list.dump(), R"([{"id":")" + id + R"(","title":"Budget review","created_at":")" + created + R"("}])");

  auto meeting = host.invoke("main", "api_get_meeting", {{"meetingId", id}})["ok"];
  // Saving gives both times the same value, which makes the change after the rename visible.
  EXPECT_EQ(meeting["updated_at"], created);
  ASSERT_EQ(meeting["transcripts"].size(), 2u);
  // Taken from the answer and not assumed to be the "live-1" that was sent.
  const std::string line_id = meeting["transcripts"][0]["id"];
  EXPECT_EQ(meeting["transcripts"][0].dump(), R"({"id":")" + line_id + R"(","text":"Welcome to the budget review",)"
                                              R"("timestamp":"10:00:01","audio_start_time":0.0,"audio_end_time":2.5,)"
                                              R"("duration":2.5})");

  // The page orders by start time with untimed lines first, so its first line is the second one
  // saved. One of two lines is answered, hence has_more is true.
  auto page = host.invoke("main", "api_get_meeting_transcripts", {{"meetingId", id}, {"limit", 1}, {"offset", 0}})["ok"];
  EXPECT_EQ(page.dump(), R"({"transcripts":[{"id":")" + meeting["transcripts"][1]["id"].get<std::string>() +
                             R"(","text":"No time for this line","timestamp":"10:00:05"}],"total_count":2,"has_more":true})");

  // The query is in capitals and the line has "budget", so matching ignores case. The hit carries
  // the text and timestamp of the matching line.
  EXPECT_EQ(host.invoke("main", "api_search_transcripts", {{"query", "BUDGET"}}).dump(),
            R"({"ok":[{"id":")" + id + R"(","title":"Budget review","matchContext":"Welcome to the budget review",)"
                                       R"("timestamp":"10:00:01"}]})");

  EXPECT_EQ(host.invoke("main", "api_save_meeting_title", {{"meetingId", id}, {"title", "Q3 budget"}}).dump(),
            R"({"ok":{"message":"Meeting title saved successfully"}})");
  auto metadata = host.invoke("main", "api_get_meeting_metadata", {{"meetingId", id}})["ok"];
  EXPECT_EQ(metadata["title"], "Q3 budget");
  // Renaming leaves the folder path alone.
  EXPECT_EQ(metadata["folder_path"], "/rec/b");
  // Both values are in the same answer form, so comparing them as text follows time.
  EXPECT_GT(metadata["updated_at"].get<std::string>(), created);

  // The folder does not exist here: the path is null and the file manager is not asked.
  EXPECT_EQ(host.invoke("main", "api_get_meeting_audio_path", {{"meetingId", id}}), (core::Json{{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("main", "open_meeting_folder", {{"meetingId", id}}),
            (core::Json{{"err", "Recording folder not found: /rec/b"}}));

  EXPECT_EQ(host.invoke("main", "api_delete_meeting", {{"meetingId", id}}).dump(),
            R"({"ok":{"status":"success","message":"Meeting deleted successfully"}})");
  EXPECT_EQ(host.invoke("main", "api_get_meetings"), (core::Json{{"ok", core::Json::array()}}));
  // The same word found the meeting before, so an empty result shows that deletion also took it
  // out of the search.
  EXPECT_EQ(host.invoke("main", "api_search_transcripts", {{"query", "budget"}}), (core::Json{{"ok", core::Json::array()}}));

  // Nothing in this test saved a configuration, so these are the values answered by default.
  EXPECT_EQ(host.invoke("main", "api_get_transcript_config").dump(),
            R"({"ok":{"provider":"parakeet","model":"parakeet-tdt-0.6b-v3-int8","hasApiKey":false}})");
}

TEST(MeetingsThroughTheHost, OpenAFolderThatExists) {
  TestHost host;
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), (core::Json{{"ok", nullptr}}));
  const auto folder = host.data_dir() / "Velmora Recordings" / "Standup_2025-03-07_09-15";
  // The folder and its audio file must exist before the lookups below, which check the disk.
  std::filesystem::create_directories(folder);
  velmora::testing::write_file(folder / "audio.mp4", "x");
  // A meeting without lines can be saved; only its folder matters here.
  auto saved = host.invoke("main", "api_save_transcript",
                           {{"meetingTitle", "Standup"}, {"transcripts", core::Json::array()}, {"folderPath", folder.string()}});
  const std::string id = saved["ok"]["meeting_id"];
  EXPECT_EQ(host.invoke("main", "api_get_meeting_audio_path", {{"meetingId", id}}),
            (core::Json{{"ok", (folder / "audio.mp4").string()}}));
  EXPECT_EQ(host.invoke("main", "open_meeting_folder", {{"meetingId", id}}), (core::Json{{"ok", nullptr}}));
  // The null answer above does not show that anything was opened. This list does, with exactly one
  // entry that equals the saved path.
  EXPECT_EQ(host.invoke("main", "testhost_opened_folders"), (core::Json{{"ok", core::Json::array({folder.string()})}}));
}

}  // namespace
}  // namespace velmora::api
