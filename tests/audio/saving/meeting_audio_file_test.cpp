// Finding a meeting folder's audio file among real files.
#include "audio/saving/meeting_audio_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;

TEST(MeetingAudioFile, KnownNamesFirstThenAnyAudioExtension) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* expected;  // nullptr: none found
  };
  const std::vector<Case> cases = {
      {"earlier name in the list wins", {"recording.mp4", "audio.wav"}, "audio.wav"},
      {"recorded audio", {"audio.mp4", "metadata.json", "transcripts.json"}, "audio.mp4"},
      {"joined recording only", {"recording.mp4", "notes.txt"}, "recording.mp4"},
      {"upper-case extension", {"X.MP3", "readme.md"}, "X.MP3"},
      {"aac is only found by extension", {"voice.aac"}, "voice.aac"},
      {"no audio", {"metadata.json", "audio.txt", "mp3"}, nullptr},
      {"empty folder", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::testing::TempDir dir;
    for (const auto& f : c.files) velmora::testing::write_file(dir / f, "x");
    auto found = find_meeting_audio_file(dir.path());
    if (c.expected) {
      ASSERT_TRUE(found.has_value()) << found.error();
      EXPECT_EQ(*found, dir / c.expected);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error(), "No audio file found in: " + dir.path().string());
    }
  }
}

TEST(MeetingAudioFile, AFolderThatIsGoneHasNoAudio) {
  velmora::testing::TempDir dir;
  auto found = find_meeting_audio_file(dir / "deleted");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "No audio file found in: " + (dir / "deleted").string());
}

}  // namespace
}  // namespace velmora::audio
