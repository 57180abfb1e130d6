/*
 * Looks for ffmpeg among small shell scripts laid out in temporary folders, so that the order of
 * the search and the rules for a match can be checked without the installed program. The locate
 * calls get the program folder and the PATH text as arguments, which leaves the real environment
 * alone. Only the last test asks for the program that is really installed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "audio/ffmpeg/locate.h"
#include "support/temp_dir.h"

namespace velmora::audio::ffmpeg {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// The mode is set explicitly, so the umask has no say in whether the file can be run.
fs::path make_program(const fs::path& path, bool executable = true) {
  velmora::testing::write_file(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

TEST(FfmpegLocate, ProgramFolderWinsOverPath) {
  TempDir dir;
  auto bundled = make_program(dir / "app/ffmpeg");
  auto on_path = make_program(dir / "bin/ffmpeg");
  auto found = locate_ffmpeg({dir / "app", (dir / "bin").string()});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, bundled);
  (void)on_path;
}

TEST(FfmpegLocate, OnlyExecutableFilesCount) {
  TempDir dir;
  // A folder normally carries execute bits too, so a test of permissions alone would accept this
  // one.
  fs::create_directories(dir / "app/ffmpeg");             // a folder named ffmpeg
  make_program(dir / "first/ffmpeg", /*executable=*/false);  // not executable
  auto wanted = make_program(dir / "second/ffmpeg");
  auto path_env = (dir / "first").string() + ":" + (dir / "second").string();
  auto found = locate_ffmpeg({dir / "app", path_env});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, wanted);
}

TEST(FfmpegLocate, PathFoldersAreSearchedInOrder) {
  TempDir dir;
  auto first = make_program(dir / "a/ffmpeg");
  make_program(dir / "b/ffmpeg");
  // The folder that does not exist comes first: it must be passed over, not end the search.
  auto found = search_ffmpeg_in_path((dir / "missing").string() + ":" + (dir / "a").string() + ":" +
                                     (dir / "b").string());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, first);
}

TEST(FfmpegLocate, WorkingFolderIsNeverSearched) {
  // A copy in the working folder, reachable only through an empty or a relative PATH
  // entry, is not taken.
  TempDir dir;
  make_program(dir / "ffmpeg");
  make_program(dir / "rel/ffmpeg");
  auto previous = fs::current_path();
  fs::current_path(dir.path());
  // This PATH splits into an empty entry, "rel" and ".", each of which leads to a program made
  // above if resolved against the working folder.
  auto found = locate_ffmpeg({dir / "app", ":rel:."});
  // The working folder belongs to the whole process, so it is put back before the check and before
  // `dir` is removed.
  fs::current_path(previous);
  EXPECT_FALSE(found);
}

TEST(FfmpegLocate, NothingFoundIsNone) {
  TempDir dir;
  EXPECT_FALSE(locate_ffmpeg({std::nullopt, ""}));
  EXPECT_FALSE(locate_ffmpeg({dir.path(), (dir / "nothing").string()}));
}

TEST(FfmpegLocate, ProcessSearchFindsTheInstalledProgramOnce) {
  auto first = find_ffmpeg();
  ASSERT_TRUE(first) << "ffmpeg must be installed for these tests";
  EXPECT_TRUE(is_executable_file(*first));
  EXPECT_EQ(find_ffmpeg(), first);
}

}  // namespace
}  // namespace velmora::audio::ffmpeg
