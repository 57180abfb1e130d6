// The checkpoint commands as the pages call them, through the test host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/saving/saver_test_support.h"
#include "support/folder_digest.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using velmora::testing::TestHost;

// The answer a command gives on success; a refused one answers with "err" instead. Comparing whole
// objects means that an extra or missing key fails the check, and ok(nullptr) stands for a command
// that succeeds with nothing to return.
core::Json ok(core::Json v) { return core::Json{{"ok", std::move(v)}}; }

fs::path recordings_of(const TestHost& host) { return host.data_dir() / "Music" / "Velmora Recordings"; }

TEST(RecoveryCommands, InspectRecoverAndCleanUpAMeetingFolder) {
  TestHost host;
  auto folder = recordings_of(host) / "Crashed_2025-03-07_14-05";
  // Two checkpoints of 24,000 samples; at 48 kHz that is 0.5 s each, hence the 1.0 s expected of
  // audio.mp4 below.
  testing::write_recorded_checkpoints(folder, {24'000, 24'000});
  const core::Json where = {{"meetingFolder", folder.string()}};

  EXPECT_EQ(host.invoke("main", "has_audio_checkpoints", where), ok(true));
  // The estimate is not a measured length: two chunks give 60.0 s, while the file plays about 1 s.
  // The sampleRate of 16000 does not stretch the audio either, as the probe of the result shows.
  EXPECT_EQ(host.invoke("main", "recover_audio_from_checkpoints",
                        {{"meetingFolder", folder.string()}, {"sampleRate", 16000}}),
            ok({{"status", "success"},
                {"chunk_count", 2},
                {"estimated_duration_seconds", 60.0},
                {"audio_file_path", (folder / "audio.mp4").string()},
                {"message", "Successfully recovered 2 audio chunks"},
                {"unreadable_chunk_count", 0},
                {"silent_seconds", 0.0},
                {"unsaved_seconds", 0.0},
                {"set_aside_chunk_count", 0},
                {"unsaved_unknown", false}}));
  auto seconds = testing::probe_duration(folder / "audio.mp4");
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 1.0, 0.1);
  EXPECT_EQ(host.invoke("main", "has_audio_checkpoints", where), ok(true));

  EXPECT_EQ(host.invoke("main", "cleanup_checkpoints", where), ok(nullptr));
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
  // Cleaning up a folder whose checkpoints are already gone succeeds in the same way, so a page
  // may repeat the call.
  EXPECT_EQ(host.invoke("main", "cleanup_checkpoints", where), ok(nullptr));
  // The whole audio.mp4 is still the folder's to offer until a meeting is stored with it.
  EXPECT_EQ(host.invoke("main", "has_audio_checkpoints", where), ok(true));
  // With no checkpoints left, recovery answers with the audio.mp4 that is already there instead of
  // failing.
  const auto again = host.invoke("main", "recover_audio_from_checkpoints",
                                 {{"meetingFolder", folder.string()}, {"sampleRate", 48000}});
  EXPECT_EQ(again["ok"]["status"], "success") << again;
  EXPECT_EQ(again["ok"]["audio_file_path"], (folder / "audio.mp4").string()) << again;
  // Found at position 0 means the message starts with this text; whatever follows is left open.
  EXPECT_EQ(
      again["ok"]["message"].get<std::string>().find("The meeting's audio was saved whole: audio.mp4 plays 1.0 s"), 0u)
      << again;
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), ok(nullptr));
  // The folderPath ties the stored meeting to this folder, which is what turns the last answer to
  // false. An empty list of transcripts is enough for that.
  const auto saved =
      host.invoke("main", "api_save_transcript",
                  {{"meetingTitle", "Crashed"}, {"transcripts", core::Json::array()}, {"folderPath", folder.string()}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(host.invoke("main", "has_audio_checkpoints", where), ok(false));
}

// A meeting folder that is a link, or that lies outside the recordings folder, is refused
// by each command before anything is read, written or removed there: the folder of the
// user's that it names keeps every file as it was (by name and checksum), and nothing is
// added to it.
TEST(RecoveryCommands, AFolderThatIsALinkOrOutsideTheRecordingsIsRefusedAndLeftAsItWas) {
  TempDir dir;
  TestHost host;
  const fs::path recordings = recordings_of(host);
  // The user's own folder, holding what a meeting folder holds and files of theirs.
  const fs::path theirs = dir / "My files";
  testing::write_recorded_checkpoints(theirs, {24'000, 24'000});
  velmora::testing::write_file(theirs / ".checkpoints" / "my-notes.txt", "the user's notes");
  velmora::testing::write_file(theirs / "photo.jpg", "the user's photo");
  // Also creates the recordings folder itself, which has to exist before the links can be made in
  // it.
  fs::create_directories(recordings / "Real_2025-03-07_14-05");
  const auto before = velmora::testing::folder_digest(theirs);
  // Guards the comparisons below: a digest that missed the files would match itself whatever a
  // command did.
  ASSERT_EQ(before.size(), 5u);
  struct Where {
    const char* name;
    fs::path folder;
    std::string error;
  };
  const fs::path linked = recordings / "Crashed_2025-03-07_14-05";
  fs::create_directory_symlink(theirs, linked);
  const fs::path below = recordings / "Real_2025-03-07_14-05" / "inner";
  fs::create_directory_symlink(theirs, below);
  // The path stays unresolved: /a/rec and /b/My files would give /a/rec/../../b/My files. Its text
  // begins with the recordings folder though it leads out of it, so a comparison of prefixes alone
  // would let it through.
  const fs::path dotted = recordings / theirs.lexically_relative(recordings);
  const Where places[] = {
      {"a link in the recordings folder", linked,
       "The folder " + linked.string() + " is a link, which is not followed"},
      {"a link below a meeting folder", below, "The folder " + below.string() + " is a link, which is not followed"},
      {"a folder elsewhere", theirs,
       "The folder " + theirs.string() + " is not in the recordings folder " + recordings.string()},
      {"elsewhere by way of ..", dotted,
       "The folder " + dotted.string() + " is not in the recordings folder " + recordings.string()},
  };
  // The arguments each command needs besides the folder, so that the refusal comes from the folder
  // and not from a missing sampleRate.
  const std::pair<const char*, core::Json> commands[] = {
      {"has_audio_checkpoints", core::Json::object()},
      {"recover_audio_from_checkpoints", {{"sampleRate", 48000}}},
      {"cleanup_checkpoints", core::Json::object()},
  };
  for (const auto& place : places) {
    for (const auto& [command, extra] : commands) {
      SCOPED_TRACE(std::string(place.name) + ", " + command);
      core::Json args = extra;
      args["meetingFolder"] = place.folder.string();
      const auto answer = host.invoke("main", command, args);
      EXPECT_EQ(answer, core::Json({{"err", place.error}}));
      // Checked after each command, so that the trace names the place and command that changed
      // something.
      EXPECT_EQ(velmora::testing::folder_digest(theirs), before);
    }
  }
  // The digest covers the folder the link points to, not the link, so its survival needs a check
  // of its own.
  EXPECT_TRUE(fs::is_symlink(linked));
}

TEST(RecoveryCommands, ArgumentsAreRequired) {
  TestHost host;
  // /tmp lies outside the recordings folder, yet the error has to name sampleRate: a missing
  // argument is reported ahead of the folder's refusal.
  auto missing = host.invoke("main", "recover_audio_from_checkpoints", {{"meetingFolder", "/tmp"}});
  ASSERT_TRUE(missing.contains("err"));
  EXPECT_NE(missing["err"].get<std::string>().find("sampleRate"), std::string::npos) << missing;
  // An argument that is present but of the wrong type is refused as well, with its name in the
  // error.
  auto wrong = host.invoke("main", "has_audio_checkpoints", {{"meetingFolder", 5}});
  ASSERT_TRUE(wrong.contains("err"));
  EXPECT_NE(wrong["err"].get<std::string>().find("meetingFolder"), std::string::npos) << wrong;
}

}  // namespace
}  // namespace velmora::audio
