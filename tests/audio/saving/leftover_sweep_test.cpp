// What a crash or a kill leaves of the program's own writes (their private temporary
// folders and files) is removed at the next start, and nothing else is: no checkpoint, no
// link, no file of the user's, no folder of another name, nothing a running write holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/leftover_sweep.h"
#include "audio/saving/meeting_folder.h"
#include "core/path_lock.h"
#include "core/private_folder.h"
#include "support/temp_dir.h"
#include "support/unprivileged_user.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::write_file;

// A private folder's name as the writes make it beside `file`.
std::string temporary_beside(const std::string& file) { return "." + file + "." + core::random_name_part() + ".tmp"; }

TEST(LeftoverSweep, TheNamesOfThePrivateFolders) {
  struct Case {
    std::string name;
    bool swept;
  } cases[] = {
      {temporary_beside("audio.mp4"), true},            // the join
      {temporary_beside("audio_chunk_012.mp4"), true},  // a checkpoint
      {".rebuilt." + core::random_name_part() + ".tmp", true},
      {".velmora_decode_" + core::random_name_part(), true},  // an import's conversion
      {".audio.mp4.tmp", false},                              // no random part
      {".audio.mp4.Ab3dE.tmp", false},
      {".audio.mp4.Ab3dE-9.tmp", false},
      {"..Ab3dE9.tmp", false},
      {"audio.mp4.Ab3dE9.tmp", false},
      {".velmora_decode_Ab3dE9x", false},
      {".velmora_decode_", false},
      {".checkpoints", false},
      {"audio.mp4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_private_temporary_name(c.name), c.swept) << c.name;
}

TEST(LeftoverSweep, RemovesStaleTemporaryFoldersAndNothingElse) {
  velmora::testing::TempDir dir;
  const fs::path recordings = dir / "Recordings";
  const fs::path meeting = recordings / "Standup_2025-03-07_14-05";
  const fs::path checkpoints = meeting / kCheckpointsDirName;
  const fs::path kept_root = fallback_checkpoints_root(dir / "data");
  const fs::path kept = kept_root / "Standup_2025-03-07_14-05";
  const fs::path outside = dir / "outside";
  write_file(outside / "notes.txt", "the user's");

  const fs::path stale[] = {
      meeting / temporary_beside("audio.mp4"),
      meeting / (".velmora_decode_" + core::random_name_part()),
      checkpoints / temporary_beside("audio_chunk_003.mp4"),
      checkpoints / (".rebuilt." + core::random_name_part() + ".tmp"),
      kept / temporary_beside("audio_chunk_004.mp4"),
  };
  for (const auto& folder : stale) write_file(folder / "part", "half written");
  const fs::path staying[] = {
      checkpoints / "audio_chunk_000.mp4",
      meeting / "metadata.json",
      kept / "audio_chunk_003.mp4",
      meeting / ".velmora_decode_notours" / "x",                // not a name of ours
      recordings / temporary_beside("x") / "y",                 // not in a meeting folder
      meeting / "Notes" / temporary_beside("audio.mp4") / "z",  // deeper than the writes go
  };
  for (const auto& file : staying) write_file(file, "keep");
  // A link under a name of ours is not ours; a file under one is what a write of a file
  // in place (metadata.json, a concat list) left.
  const fs::path linked = meeting / temporary_beside("audio.mp4");
  fs::create_directory_symlink(outside, linked);
  const fs::path file_link = meeting / temporary_beside("metadata.json");
  fs::create_symlink(outside / "notes.txt", file_link);
  const fs::path stale_files[] = {checkpoints / temporary_beside("concat_list.txt"),
                                  meeting / temporary_beside("transcripts.json")};
  for (const auto& file : stale_files) write_file(file, "half written");

  EXPECT_EQ(sweep_stale_temporaries(recordings, kept_root), std::size(stale) + std::size(stale_files));
  for (const auto& folder : stale) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const auto& file : stale_files) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : staying) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::is_symlink(file_link));
  EXPECT_EQ(velmora::testing::read_file(outside / "notes.txt"), "the user's");
  EXPECT_EQ(sweep_stale_temporaries(recordings, kept_root), 0u);
  EXPECT_EQ(sweep_stale_temporaries(dir / "nowhere", dir / "nowhere either"), 0u);
}

// A folder of our names that another user owns is not one of this program's writes: the
// sweep leaves it, and removes this user's own beside it. The folders are made as root and
// handed to the user the case runs as, so the case needs root (as the suite has on CI).
TEST(LeftoverSweep, KeepsTheFoldersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder that another user owns needs root";
  velmora::testing::TempDir dir;
  const fs::path recordings = dir / "Recordings";
  const fs::path meeting = recordings / "Standup_2025-03-07_14-05";
  const fs::path checkpoints = meeting / kCheckpointsDirName;
  const fs::path own = checkpoints / temporary_beside("audio_chunk_003.mp4");
  const fs::path foreign[] = {
      meeting / temporary_beside("audio.mp4"),
      checkpoints / temporary_beside("audio_chunk_004.mp4"),
      meeting / (".velmora_decode_" + core::random_name_part()),
  };
  fs::create_directories(own);
  for (const auto& folder : foreign) fs::create_directories(folder);
  // Everything is the case's user's but the foreign folders, which stay root's (empty,
  // so that nothing but the owner check keeps the sweep from removing them).
  constexpr uid_t kCaseUser = 65534;
  constexpr gid_t kCaseGroup = 65534;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const fs::path& p : {recordings, meeting, checkpoints, own})
    ASSERT_EQ(::chown(p.c_str(), kCaseUser, kCaseGroup), 0) << p;

  std::size_t removed = 0;
  {
    velmora::testing::UnprivilegedUser user;
    ASSERT_EQ(user.error(), "");
    removed = sweep_stale_temporaries(recordings, {});
  }
  EXPECT_EQ(removed, 1u);
  EXPECT_FALSE(fs::exists(own));
  for (const auto& folder : foreign) EXPECT_TRUE(fs::is_directory(folder)) << folder;
}

// Links where the program's own folders belong lead the sweep nowhere: what they point
// at stays as it is, and the stale folders of the real folders beside them still go.
TEST(LeftoverSweep, EntersNoLinkAndKeepsWhatIsInUse) {
  velmora::testing::TempDir dir;
  const fs::path recordings = dir / "Recordings";
  const fs::path kept_root = fallback_checkpoints_root(dir / "data");
  const fs::path meeting = recordings / "Standup_2025-03-07_14-05";
  // Someone else's folder, holding folders of the names the sweep removes, at the depths
  // it looks (in a meeting folder or .checkpoints; in a folder of the kept checkpoints).
  const fs::path theirs = dir / "theirs";
  const fs::path their_folders[] = {theirs / temporary_beside("audio.mp4"),
                                    theirs / "Standup" / temporary_beside("audio_chunk_000.mp4")};
  for (const auto& folder : their_folders) write_file(folder / "file", "theirs");
  struct Case {
    const char* name;
    fs::path link;  // made to point at `theirs`
  };
  const Case cases[] = {
      {"a meeting's .checkpoints", meeting / kCheckpointsDirName},
      {"a meeting folder", recordings / "Linked_2025-03-07_14-05"},
      {"the data folder's kept checkpoints", kept_root},
      {"a folder of the kept checkpoints", fs::path(kept_root.string() + "_2") / "Linked_2025-03-07_14-05"},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(theirs, c.link);
  }
  // Real stale folders beside the links, and one that this process is writing in.
  const fs::path stale[] = {
      meeting / temporary_beside("audio.mp4"),
      fs::path(kept_root.string() + "_2") / "Standup_2025-03-07_14-05" / temporary_beside("audio_chunk_001.mp4")};
  for (const auto& folder : stale) write_file(folder / "part", "half written");
  auto in_use = core::PrivateFolder::create(meeting, ".audio_chunk_002.mp4.", ".tmp");
  ASSERT_TRUE(in_use) << in_use.error();
  write_file(*in_use / "audio_chunk_002.mp4", "being written");
  // A file of a write in place that a running copy holds, as its write holds it.
  const fs::path writing = meeting / temporary_beside("metadata.json");
  write_file(writing, "being written");
  auto held = core::PathLock::try_lock(writing);
  ASSERT_TRUE(held) << held.error().text;

  EXPECT_EQ(sweep_stale_temporaries(recordings, kept_root), std::size(stale));
  EXPECT_EQ(velmora::testing::read_file(writing), "being written");
  for (const auto& folder : stale) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const auto& c : cases) EXPECT_TRUE(fs::is_symlink(c.link)) << c.name;
  for (const auto& folder : their_folders) EXPECT_EQ(velmora::testing::read_file(folder / "file"), "theirs") << folder;
  EXPECT_EQ(velmora::testing::read_file(*in_use / "audio_chunk_002.mp4"), "being written");
}

}  // namespace
}  // namespace velmora::audio
