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
  // A row's files are created in the order given, so the first row makes recording.mp4 before
  // audio.wav and still expects audio.wav.
  const std::vector<Case> cases = {
      {"earlier name in the list wins", {"recording.mp4", "audio.wav"}, "audio.wav"},
      {"recorded audio", {"audio.mp4", "metadata.json", "transcripts.json"}, "audio.mp4"},
      {"joined recording only", {"recording.mp4", "notes.txt"}, "recording.mp4"},
      {"upper-case extension", {"X.MP3", "readme.md"}, "X.MP3"},
      {"aac is only found by extension", {"voice.aac"}, "voice.aac"},
      {"no audio", {"metadata.json", "audio.txt", "mp3"}, nullptr},
      {"empty folder", {}, nullptr},
      // Links ("->" their target) and folders are passed over, whatever they lead to.
      {"a link under a known name", {"audio.mp4->/elsewhere/talk.mp4", "audio.flac"}, "audio.flac"},
      {"a link under another name", {"talk.mp3->/elsewhere/talk.mp3"}, nullptr},
      {"a folder under a known name", {"audio.wav/", "x.ogg"}, "x.ogg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that no file of an earlier row can be found in a later one.
    velmora::testing::TempDir dir;
    // The links' targets are real files, so a link is passed over for being a link, not for
    // leading nowhere. They also put audio in a subfolder for every row, even "empty folder",
    // which shows that the search stays at the top level.
    velmora::testing::write_file(dir / "elsewhere/talk.mp4", "x");
    velmora::testing::write_file(dir / "elsewhere/talk.mp3", "x");
    for (const std::string& f : c.files) {
      if (auto arrow = f.find("->"); arrow != std::string::npos) {
        // Joined as strings because `/` with an absolute right side would drop the temporary
        // folder: "audio.mp4->/elsewhere/talk.mp4" becomes audio.mp4 leading to
        // <dir>/elsewhere/talk.mp4.
        fs::create_symlink(dir.path().string() + f.substr(arrow + 2), dir / f.substr(0, arrow));
      } else if (f.ends_with('/')) {
        fs::create_directories(dir / f);
      } else {
        velmora::testing::write_file(dir / f, "x");
      }
    }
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
  // A missing folder gives the same error text as one without audio, not a filesystem error.
  auto found = find_meeting_audio_file(dir / "deleted");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "No audio file found in: " + (dir / "deleted").string());
}

}  // namespace
}  // namespace velmora::audio
