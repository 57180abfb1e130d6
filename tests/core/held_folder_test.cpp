// The door into a folder that others can write beside: what it opens, what it refuses,
// and that the work through it stays in the folder it opened.
#include "core/held_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/recordings_folder.h"
#include "support/temp_dir.h"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using Kind = HeldFolder::Refusal::Kind;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

TEST(HeldFolder, OpensOnlyAFolderInsideItsRootWithNoLinkOnTheWay) {
  TempDir dir;
  const fs::path root = dir / "Velmora Recordings";
  const fs::path meeting = root / "Standup_2025-03-07_09-15";
  fs::create_directories(meeting / "inner");
  fs::create_directories(dir / "elsewhere" / "inner");
  write_file(root / "notes.txt", "x");
  fs::create_directory_symlink(dir / "elsewhere", root / "Linked_2025-03-07_09-15");
  fs::create_directory_symlink(meeting, root / "Alias_2025-03-07_09-15");
  // This folder's path begins with the root's path as text, so a check by string prefix alone
  // would take it for a folder inside.
  fs::create_directories(root.string() + " Old" + "/Standup");
  // The root itself may be a link, and a folder may be named through either of its paths.
  fs::create_directory_symlink(root, dir / "Recordings link");
  // A plain blocking open of a pipe for reading waits for a writer, and none exists here, so the
  // pipe case also shows that the refusal comes without hanging.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path folder;
    fs::path root;
    std::optional<Kind> refused;  // none: opened
  };
  // The folder must lie strictly below the root, which is why the root itself counts as Outside. A
  // link below the root is refused even when its target is a real meeting folder in the same root,
  // and so is a folder reached through one. The root's own path is the exception: it may be a link
  // on either side of the comparison. The .. case starts with the root's path but leaves it, so it
  // is Outside and not Missing.
  const Case cases[] = {
      {"a meeting folder", meeting, root, std::nullopt},
      {"with a trailing separator and . steps", meeting.string() + "/./", root, std::nullopt},
      {"a folder inside it", meeting / "inner", root, std::nullopt},
      {"through the root's link", dir / "Recordings link" / meeting.filename(), root, std::nullopt},
      {"inside the root that is a link", meeting, dir / "Recordings link", std::nullopt},
      {"a link to a folder elsewhere", root / "Linked_2025-03-07_09-15", root, Kind::Link},
      {"a link to a meeting folder", root / "Alias_2025-03-07_09-15", root, Kind::Link},
      {"a folder below a link", root / "Linked_2025-03-07_09-15" / "inner", root, Kind::Link},
      {"the root itself", root, root, Kind::Outside},
      {"a folder elsewhere", dir / "elsewhere", root, Kind::Outside},
      {"elsewhere by way of ..", root / ".." / "elsewhere", root, Kind::Outside},
      {"beside the root, under a name that begins like it", root.string() + " Old/Standup", root, Kind::Outside},
      {"a file", root / "notes.txt", root, Kind::NotFolder},
      {"a pipe", root / "pipe", root, Kind::NotFolder},
      {"nothing there", root / "Gone_2025-03-07_09-15", root, Kind::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = HeldFolder::open_inside(c.folder, c.root);
    if (!c.refused) {
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_TRUE(opened->in_place());
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, *c.refused) << opened.error().message();
  }
  // The text names the path given here, not the one that was opened: the refusal comes from the
  // dated link, while the message says "Linked".
  EXPECT_EQ(meeting_folder_refusal_text(root / "Linked",
                                        HeldFolder::open_inside(root / "Linked_2025-03-07_09-15", root).error()),
            "The folder " + (root / "Linked").string() + " is a link, which is not followed");
  // An Outside refusal also names the root it was checked against, though this call passes just
  // the folder and the refusal.
  EXPECT_EQ(meeting_folder_refusal_text(dir / "elsewhere", HeldFolder::open_inside(dir / "elsewhere", root).error()),
            "The folder " + (dir / "elsewhere").string() + " is not in the recordings folder " + root.string());
}

// What is done through the door lands in the folder it opened, even once its path names
// a link to another folder; removals enter no link.
TEST(HeldFolder, WorkThroughItStaysInTheFolderItOpenedWhateverIsPutAtItsPath) {
  // The outside folder has a .checkpoints of its own, so a removal that went by path after the
  // swap would hit the user's notes. The link planted in inner leads to the same notes and catches
  // a removal that follows links while it walks the tree.
  TempDir dir;
  const fs::path meeting = dir / "meeting";
  const fs::path moved = dir / "moved";
  const fs::path outside = dir / "outside";
  fs::create_directories(meeting / ".checkpoints" / "inner");
  write_file(meeting / ".checkpoints" / "audio_chunk_000.mp4", "audio");
  write_file(outside / ".checkpoints" / "my-notes.txt", "the user's notes");
  write_file(outside / "photo.jpg", "the user's photo");
  write_file(dir / "source.wav", "the source");
  fs::create_directory_symlink(outside / ".checkpoints", meeting / ".checkpoints" / "inner" / "link");

  // The folder has to be opened before the swap below; opened afterwards, the path would already
  // be a link.
  auto held = HeldFolder::open(meeting);
  ASSERT_TRUE(held) << held.error().message();
  // From here the old path leads to outside while the held folder is called moved. Work that
  // looked the path up again would land in outside.
  fs::rename(meeting, moved);
  fs::create_directory_symlink(outside, meeting);
  EXPECT_FALSE(held->in_place());

  ASSERT_TRUE(held->write_file_atomically("metadata.json", "{}", 0600));
  ASSERT_TRUE(held->copy_in(dir / "source.wav", "audio.wav", 0600));
  // The value tells whether there was anything to remove. The second call finds nothing and gives
  // false, which is still a success and not an error.
  auto removed = held->remove_tree(".checkpoints");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  auto again = held->remove_tree(".checkpoints");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  EXPECT_EQ(read_file(moved / "metadata.json"), "{}");
  EXPECT_EQ(read_file(moved / "audio.wav"), "the source");
  EXPECT_FALSE(fs::exists(moved / ".checkpoints"));
  // Both halves are needed: the checks above show that the work reached the held folder, these
  // show that nothing was added to or removed from the folder now behind its old path.
  EXPECT_EQ(read_file(outside / ".checkpoints" / "my-notes.txt"), "the user's notes");
  EXPECT_EQ(read_file(outside / "photo.jpg"), "the user's photo");
  EXPECT_FALSE(fs::exists(outside / "metadata.json"));
  EXPECT_FALSE(fs::exists(outside / "audio.wav"));
  struct stat st {};
  ASSERT_EQ(::stat((moved / "metadata.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HeldFolder, MakesAPrivateFolderAndNeverFollowsOrReplacesALink) {
  TempDir dir;
  // Neither models nor parakeet.part exists yet, so one call has to make both, and the parent must
  // be as private as the folder asked for: owner_all is 0700.
  auto made = HeldFolder::make(dir / "models" / "parakeet.part");
  ASSERT_TRUE(made) << made.error().message();
  for (const fs::path& folder : {dir / "models", dir / "models" / "parakeet.part"}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all) << folder;
  }
  // Making a folder that is already there succeeds and opens it. The holds check then confirms
  // that the entry in models is the very folder this second call opened.
  auto again = HeldFolder::make(dir / "models" / "parakeet.part");
  ASSERT_TRUE(again);
  auto models = HeldFolder::open(dir / "models");
  ASSERT_TRUE(models);
  EXPECT_TRUE(models->holds("parakeet.part", *again));

  fs::create_directories(dir / "elsewhere");
  // The link leads to a real folder, so a check that follows links would take linked.part as
  // already made.
  fs::create_directory_symlink(dir / "elsewhere", dir / "models" / "linked.part");
  auto linked = HeldFolder::make(dir / "models" / "linked.part");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, Kind::Link);
  EXPECT_EQ(linked.error().describe(dir / "models" / "linked.part"),
            (dir / "models" / "linked.part").string() + " is a link, which is not followed");
  // The refused link is still there, neither removed nor replaced by a folder.
  EXPECT_TRUE(fs::is_symlink(dir / "models" / "linked.part"));
}

}  // namespace
}  // namespace velmora::core
