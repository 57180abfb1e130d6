// The checkpoint commands as the pages call them, through the test host.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/saving/saver_test_support.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using velmora::testing::TestHost;

core::Json ok(core::Json v) { return core::Json{{"ok", std::move(v)}}; }

TEST(RecoveryCommands, InspectRecoverAndCleanUpAMeetingFolder) {
  TempDir dir;
  auto folder = dir / "Crashed_2025-03-07_14-05";
  testing::write_recorded_checkpoints(folder, {24'000, 24'000});
  TestHost host;
  const core::Json where = {{"meetingFolder", folder.string()}};

  EXPECT_EQ(host.invoke("main", "has_audio_checkpoints", where), ok(true));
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
  EXPECT_EQ(host.invoke("main", "cleanup_checkpoints", where), ok(nullptr));
  // The whole audio.mp4 is still the folder's to offer until a meeting is stored with it.
  EXPECT_EQ(host.invoke("main", "has_audio_checkpoints", where), ok(true));
  const auto again = host.invoke("main", "recover_audio_from_checkpoints",
                                 {{"meetingFolder", folder.string()}, {"sampleRate", 48000}});
  EXPECT_EQ(again["ok"]["status"], "success") << again;
  EXPECT_EQ(again["ok"]["audio_file_path"], (folder / "audio.mp4").string()) << again;
  EXPECT_EQ(
      again["ok"]["message"].get<std::string>().find("The meeting's audio was saved whole: audio.mp4 plays 1.0 s"), 0u)
      << again;
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), ok(nullptr));
  const auto saved =
      host.invoke("main", "api_save_transcript",
                  {{"meetingTitle", "Crashed"}, {"transcripts", core::Json::array()}, {"folderPath", folder.string()}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(host.invoke("main", "has_audio_checkpoints", where), ok(false));
}

TEST(RecoveryCommands, ArgumentsAreRequired) {
  TestHost host;
  auto missing = host.invoke("main", "recover_audio_from_checkpoints", {{"meetingFolder", "/tmp"}});
  ASSERT_TRUE(missing.contains("err"));
  EXPECT_NE(missing["err"].get<std::string>().find("sampleRate"), std::string::npos) << missing;
  auto wrong = host.invoke("main", "has_audio_checkpoints", {{"meetingFolder", 5}});
  ASSERT_TRUE(wrong.contains("err"));
  EXPECT_NE(wrong["err"].get<std::string>().find("meetingFolder"), std::string::npos) << wrong;
}

}  // namespace
}  // namespace velmora::audio
