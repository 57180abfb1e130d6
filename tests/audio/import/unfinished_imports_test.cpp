// The folders of imports that a crash ended before their meeting was stored are removed
// at the next start; a folder that a meeting names, that holds a recording's checkpoints
// or a meeting's metadata, whose import is under way, or of which nothing can be told,
// stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/import/unfinished_imports.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::write_file;

TEST(UnfinishedImports, TheStartRemovesOnlyTheFoldersNoMeetingNames) {
  struct Case {
    const char* folder;
    std::vector<const char*> files;  // besides the marker, unless "unmarked"
    bool marked;
    std::expected<bool, std::string> stored;
    bool removed;
    bool under_way = false;  // its import holds the marker (in this process, as another copy's would)
  };
  const Case cases[] = {
      {"Crashed import", {"audio.mkv", ".velmora_decode_Ab3dE9/audio.wav"}, true, false, true},
      {"Stored, marker left", {"audio.mp3", "metadata.json"}, true, true, false},
      {"Stored before its files", {"audio.mp3"}, true, true, false},
      {"A recording's", {".checkpoints/audio_chunk_000.mp4"}, true, false, false},
      {"A meeting's metadata", {"audio.mp3", "metadata.json"}, true, false, false},
      {"No marker", {"audio.mp3"}, false, false, false},
      {"Cannot tell", {"audio.mp3"}, true, std::unexpected(std::string("database is locked")), false},
      {"Under way", {"audio.mkv", ".velmora_decode_Ab3dE9/audio.wav"}, true, false, false, true},
  };
  velmora::testing::TempDir dir;
  const fs::path recordings = dir / "Recordings";
  std::map<fs::path, const Case*> by_folder;
  std::vector<UnfinishedImportMark> held;
  for (const auto& c : cases) {
    const fs::path folder = recordings / c.folder;
    fs::create_directories(folder);
    for (const char* file : c.files) write_file(folder / file, "x");
    if (c.marked) {
      auto mark = mark_import_unfinished(folder);
      ASSERT_TRUE(mark);
      if (c.under_way) held.push_back(std::move(*mark));
    }
    by_folder[folder] = &c;
  }
  // A marker that is not a regular file is not one an import made.
  const fs::path linked = recordings / "Linked marker";
  fs::create_directories(linked);
  fs::create_symlink(dir / "elsewhere", linked / kUnfinishedImportMarker);
  write_file(recordings / "loose file", "the user's");
  ASSERT_FALSE(mark_import_unfinished(recordings / cases[0].folder)) << "the marker is made only once";

  auto stored = [&](const fs::path& folder) -> std::expected<bool, std::string> {
    return by_folder.count(folder) ? by_folder.at(folder)->stored : false;
  };
  EXPECT_EQ(sweep_unfinished_imports(recordings, stored), 1u);
  for (const auto& c : cases) {
    const fs::path folder = recordings / c.folder;
    EXPECT_EQ(!fs::exists(folder), c.removed) << c.folder;
    if (c.removed) continue;
    for (const char* file : c.files) EXPECT_TRUE(fs::exists(folder / file)) << c.folder << ": " << file;
    // Only a folder of which nothing could be told keeps its marker, for the next start,
    // and one whose import is under way.
    EXPECT_EQ(fs::exists(folder / kUnfinishedImportMarker), (!c.stored.has_value() && c.marked) || c.under_way)
        << c.folder;
  }
  EXPECT_TRUE(fs::exists(recordings / "loose file"));
  EXPECT_TRUE(fs::is_symlink(linked / kUnfinishedImportMarker));
}

}  // namespace
}  // namespace velmora::audio
