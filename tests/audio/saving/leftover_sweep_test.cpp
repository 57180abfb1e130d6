// What a crash or a kill leaves of the program's own writes (their private temporary
// folders, and the temporary files of the files they write whole) is removed at the next
// start, and nothing else is: no checkpoint, no link, no file of the user's, no folder of
// another name, nothing a running write holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/leftover_sweep.h"
#include "audio/saving/meeting_folder.h"
#include "core/file_io.h"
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

TEST(LeftoverSweep, TheNamesOfTheTemporaryFiles) {
  struct Case {
    std::string name;
    bool swept;
  } cases[] = {
      {temporary_beside("metadata.json"), true},  // the writes' own names, of any file
      {temporary_beside("settings.json"), true},
      {".metadata.json.tmp", true},  // the fixed names of the writes before
      {".transcripts.json.tmp", true},
      {".metadata.json.Ab3dE9.tmp", true},  // and the forms with a longer random part
      {".transcripts.json.q7Zx0a2b4c6d8e1f.tmp", true},
      {".concat_list.txt.0a1b2c3d4e5f.tmp", true},
      {".concat_list.txt." + std::string(64, 'a') + ".tmp", true},
      {".concat_list.txt." + std::string(65, 'a') + ".tmp", false},
      {".metadata.json..tmp", false},
      {".metadata.json.Ab-3.tmp", false},
      {".metadata.jsonx.tmp", false},
      {".metadata.json.tmp.bak", false},
      {"metadata.json.tmp", false},
      {".notes.txt.tmp", false},  // not a file of the program's
      {".audio.mp4.tmp", false},
      {"metadata.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_file_temporary_name(c.name), c.swept) << c.name;
}

TEST(LeftoverSweep, RemovesStaleTemporaryFilesButNoneAWriteHolds) {
  velmora::testing::TempDir dir;
  const fs::path recordings = dir / "Recordings";
  const fs::path meeting = recordings / "Standup_2025-03-07_14-05";
  const fs::path checkpoints = meeting / kCheckpointsDirName;
  const fs::path stale[] = {
      meeting / ".metadata.json.tmp",
      meeting / ".transcripts.json.tmp",
      meeting / ".metadata.json.Ab3dE9.tmp",
      checkpoints / ".concat_list.txt.0a1b2c3d4e5f.tmp",
  };
  for (const auto& file : stale) write_file(file, "{\"half\": ");
  const fs::path staying[] = {
      meeting / "metadata.json",
      meeting / ".notes.txt.tmp",                   // the user's
      recordings / ".metadata.json.tmp",            // not in a meeting folder
      meeting / "Notes" / ".transcripts.json.tmp",  // deeper than the writes go
  };
  for (const auto& file : staying) write_file(file, "keep");
  // A link and a folder under a name of ours are not our files.
  write_file(dir / "outside.json", "the user's");
  fs::create_symlink(dir / "outside.json", checkpoints / ".concat_list.txt.111111.tmp");
  fs::create_directories(meeting / ".transcripts.json.Zz9.tmp");
  // A write under way in another copy of the program holds its temporary.
  const fs::path writing = meeting / ".transcripts.json.Wr1te5.tmp";
  write_file(writing, "being written");
  const int held = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(sweep_stale_temporaries(recordings, {}), std::size(stale));
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  for (const auto& file : staying) EXPECT_EQ(velmora::testing::read_file(file), "keep") << file;
  EXPECT_TRUE(fs::is_symlink(checkpoints / ".concat_list.txt.111111.tmp"));
  EXPECT_EQ(velmora::testing::read_file(dir / "outside.json"), "the user's");
  EXPECT_TRUE(fs::is_directory(meeting / ".transcripts.json.Zz9.tmp"));
  EXPECT_EQ(velmora::testing::read_file(writing), "being written");
  ::close(held);
  EXPECT_EQ(sweep_stale_temporaries(recordings, {}), 1u);  // its writer gone, it goes too
}

// A start's sweep beside a copy of the program that writes the meeting's files: the
// sweep takes none of the writes' temporaries from under them, however the two meet,
// and removes the one a killed write left.
TEST(LeftoverSweep, ASweepBesideAWriterTakesNothingFromUnderIt) {
  velmora::testing::TempDir dir;
  const fs::path recordings = dir / "Recordings";
  const fs::path meeting = recordings / "Standup_2025-03-07_14-05";
  fs::create_directories(meeting / kCheckpointsDirName);
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::string first_failure;
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) {
      const std::string text = "{\"round\": " + std::to_string(i) + "}";
      auto written = core::write_file_atomically(meeting / "metadata.json", text);
      auto listed = core::write_text_file(meeting / ".checkpoints" / "concat_list.txt", text);
      if ((!written || !listed) && failures.fetch_add(1) == 0) {
        first_failure = !written ? written.error().message() : listed.error();
      }
    }
    writing = false;
  });
  std::size_t rounds = 0;
  while (writing) {
    // Now and then a killed write's leftover under the fixed name the writes used before.
    if (rounds++ % 16 == 0) {
      const auto leftover = meeting / ".metadata.json.tmp";
      const int fd = ::open(leftover.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        EXPECT_EQ(::write(fd, "{", 1), 1);
        ::close(fd);
      }
    }
    (void)sweep_stale_temporaries(recordings, {});
  }
  writer.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(velmora::testing::read_file(meeting / "metadata.json"), "{\"round\": 399}");
  (void)sweep_stale_temporaries(recordings, {});
  EXPECT_FALSE(fs::exists(meeting / ".metadata.json.tmp"));
}

}  // namespace
}  // namespace velmora::audio
