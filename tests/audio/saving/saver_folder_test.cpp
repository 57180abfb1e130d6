/*
 * Checks how a meeting's title and start time become a folder on disk. The naming test compares
 * strings only; the others create folders under a temporary directory and look at their paths,
 * permissions and contents. They share one fixed start time, so the date part of the names is
 * known in advance and clashes within a minute can be staged by adding a few seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "audio/saving/meeting_folder.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// 2025-03-07 14:05:42 UTC
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1741356342));

// Forbidden characters, control characters and invalid bytes turn into "_", while outer white
// space is trimmed. Replacement wins over trimming: the tab in "Sync\t" becomes "_" instead of
// vanishing, and so does U+0085, which is both a control and white space. An empty title leaves
// just the separator and the date.
TEST(SaverFolder, NamesFollowTheSanitisingRules) {
  struct Case {
    const char* name;
    const char* folder;
  } cases[] = {
      {"Team: Q3 / Plan?", "Team_ Q3 _ Plan__2025-03-07_14-05"},
      {"  Weekly sync  ", "Weekly sync_2025-03-07_14-05"},
      {"", "_2025-03-07_14-05"},
      {"Sync\t", "Sync__2025-03-07_14-05"},
      {"R\xC3\xA9union \xE4\xBC\x9A\xE8\xAE\xAE", "R\xC3\xA9union \xE4\xBC\x9A\xE8\xAE\xAE_2025-03-07_14-05"},
      {"a\"*<>\\|b", "a______b_2025-03-07_14-05"},
      {"\xC2\x85x\xC2\x9F", "_x__2025-03-07_14-05"},                     // C1 controls
      {"\xE3\x80\x80Ideographic\xC2\xA0", "Ideographic_2025-03-07_14-05"},  // Unicode white space trimmed
      {"..", ".._2025-03-07_14-05"},
      {"bad\xFF", "bad__2025-03-07_14-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_folder_name(c.name, kStart), c.folder) << c.name;
}

TEST(SaverFolder, CreatesFolderAndCheckpointsOnRequest) {
  TempDir dir;
  fs::create_directories(dir / "nested");
  // Set explicitly so that the starting mode does not depend on the umask; the value read back is
  // compared after the call.
  fs::permissions(dir / "nested", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const fs::perms nested = fs::status(dir / "nested").permissions();
  // "base" does not exist yet, so the call has to create it as well as the meeting's folder.
  auto with = create_meeting_folder(dir / "nested/base", "With", true, kStart);
  ASSERT_TRUE(with) << with.error();
  EXPECT_EQ(*with, dir / "nested/base/With_2025-03-07_14-05");
  EXPECT_TRUE(fs::is_directory(*with / ".checkpoints"));
  // The meeting's folders are its user's only; a folder that was there stays as it was.
  EXPECT_EQ(fs::status(*with).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(*with / ".checkpoints").permissions(), fs::perms::owner_all);
  // So is the recordings folder made for it (its entries tell titles and dates).
  EXPECT_EQ(fs::status(dir / "nested/base").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "nested").permissions(), nested);

  auto without = create_meeting_folder(dir.path(), "Without", false, kStart);
  ASSERT_TRUE(without);
  EXPECT_TRUE(fs::is_directory(*without));
  EXPECT_FALSE(fs::exists(*without / ".checkpoints"));
}

// The date part stops at minutes, and 42 + 9 seconds is still within 14:05, so all three ask for
// the same name. The number counts up from _2, whether or not checkpoints were requested.
TEST(SaverFolder, SameNameInTheSameMinuteGetsItsOwnFolder) {
  TempDir dir;
  auto first = create_meeting_folder(dir.path(), "Standup", true, kStart);
  auto second = create_meeting_folder(dir.path(), "Standup", true, kStart + std::chrono::seconds(5));
  auto third = create_meeting_folder(dir.path(), "Standup", false, kStart + std::chrono::seconds(9));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename(), "Standup_2025-03-07_14-05");
  EXPECT_EQ(second->filename(), "Standup_2025-03-07_14-05_2");
  EXPECT_EQ(third->filename(), "Standup_2025-03-07_14-05_3");
  EXPECT_TRUE(fs::is_directory(*second / ".checkpoints"));
}

TEST(SaverFolder, LongNamesAreCutToFitAtACharacterBoundary) {
  TempDir dir;
  std::string cjk;
  // Three bytes per character, so a cut at an arbitrary byte could split one.
  for (int i = 0; i < 120; ++i) cjk += "\xE4\xBC\x9A";  // 360 bytes
  for (const std::string& name : {cjk, std::string(400, 'x')}) {
    auto folder = create_meeting_folder(dir.path(), name, true, kStart);
    ASSERT_TRUE(folder) << folder.error();
    auto component = folder->filename().string();
    // A file name component holds at most 255 bytes on common file systems, so the name may take
    // 250 here.
    EXPECT_LE(component.size() + 5, 255u);  // room left for a "_1000" suffix
    EXPECT_TRUE(component.ends_with("_2025-03-07_14-05"));
    // The date part is 17 bytes, which leaves at most 233 for the title: 77 of the three-byte
    // characters, or 231 bytes. What is kept must match the start of the title byte for byte.
    EXPECT_EQ(name.substr(0, component.size() - 17), component.substr(0, component.size() - 17));
    // A second one in the same minute still fits.
    auto again = create_meeting_folder(dir.path(), name, true, kStart);
    ASSERT_TRUE(again) << again.error();
  }
}

TEST(SaverFolder, UnwritableBaseGivesTheSystemError) {
  TempDir dir;
  // A regular file in place of the base folder makes creation fail whatever rights the user
  // running the test has.
  velmora::testing::write_file(dir / "file", "x");
  auto folder = create_meeting_folder(dir / "file", "x", true, kStart);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("os error"), std::string::npos);
}

}  // namespace
}  // namespace velmora::audio
