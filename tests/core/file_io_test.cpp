#include "core/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileIo, TemporaryNameIsHiddenBesideTheFileAndNeverJson) {
  EXPECT_EQ(atomic_temporary_path("/m/metadata.json"), fs::path("/m/.metadata.json.tmp"));
  EXPECT_EQ(atomic_temporary_path("/m/transcripts.json"), fs::path("/m/.transcripts.json.tmp"));
  EXPECT_EQ(atomic_temporary_path("/m/.integrity-cache.json"), fs::path("/m/.integrity-cache.json.tmp"));
  EXPECT_EQ(atomic_temporary_path("notes.json"), fs::path(".notes.json.tmp"));
}

TEST(FileIo, AtomicWriteReplacesTheFileAndLeavesNothingElse) {
  TempDir dir;
  auto path = dir / "metadata.json";
  ASSERT_TRUE(write_file_atomically(path, "{\"a\":1}"));
  EXPECT_EQ(read_file(path), "{\"a\":1}");
  ASSERT_TRUE(write_file_atomically(path, ""));
  EXPECT_EQ(read_file(path), "");
  ASSERT_TRUE(write_file_atomically(path, std::string(1 << 20, 'x')));
  EXPECT_EQ(fs::file_size(path), 1u << 20);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"metadata.json"});
}

TEST(FileIo, RenameWithoutReplacingNeverTakesAnExistingName) {
  TempDir dir;
  write_file(dir / "a", "first");
  ASSERT_TRUE(rename_without_replacing(dir / "a", dir / "b"));
  write_file(dir / "c", "second");
  auto taken = rename_without_replacing(dir / "c", dir / "b");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), EEXIST);
  EXPECT_EQ(read_file(dir / "b"), "first");
  EXPECT_EQ(read_file(dir / "c"), "second");
  auto missing = rename_without_replacing(dir / "gone", dir / "d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b", "c"}));
}

TEST(FileIo, AtomicWriteFailuresNameTheirStepAndKeepTheOldFile) {
  TempDir dir;
  // The folder does not exist: nothing could be written.
  auto missing = write_file_atomically(dir / "gone" / "metadata.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, AtomicWriteError::Step::Write);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  // A folder in the file's place cannot be renamed over: the folder and its content stay,
  // and no temporary file is left behind.
  auto blocked = dir / "transcripts.json";
  write_file(blocked / "inside", "kept");
  auto refused = write_file_atomically(blocked, "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, AtomicWriteError::Step::Rename);
  EXPECT_EQ(read_file(blocked / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"transcripts.json"});
}

TEST(FileIo, ConcurrentWritersOfOneFileLeaveOneWholeVersion) {
  TempDir dir;
  auto path = dir / "transcripts.json";
  std::vector<std::string> versions;
  for (char c : std::string("abcdefgh")) versions.push_back(std::string(200'000, c));
  std::vector<std::jthread> writers;
  for (const auto& v : versions) {
    writers.emplace_back([&path, &v] {
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(write_file_atomically(path, v));
    });
  }
  writers.clear();
  std::string final_text = read_file(path);
  EXPECT_NE(std::find(versions.begin(), versions.end(), final_text), versions.end());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"transcripts.json"});
}

TEST(FileIo, WriteTextFileAndErrorTexts) {
  TempDir dir;
  ASSERT_TRUE(write_text_file(dir / "list.txt", "file 'a'\n"));
  ASSERT_TRUE(write_text_file(dir / "list.txt", "b"));
  EXPECT_EQ(read_file(dir / "list.txt"), "b");
  auto failed = write_text_file(dir / "no" / "list.txt", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
  EXPECT_TRUE(sync_path(dir.path()));
  EXPECT_TRUE(sync_path(dir / "list.txt"));
  EXPECT_FALSE(sync_path(dir / "missing"));
}

TEST(FileIo, ReadAllTakesEveryBlockOrStopsPastItsLimit) {
  TempDir dir;
  // Several blocks and a partial one, through the path and through an open descriptor.
  const std::string content = std::string(40'000, 'a') + std::string(123, 'b');
  write_file(dir / "long.txt", content);
  EXPECT_EQ(read_whole_file(dir / "long.txt"), content);
  int fd = ::open((dir / "long.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_all(fd), content);
  ::close(fd);
  EXPECT_EQ(read_whole_file(dir / "missing"), std::unexpected(ENOENT));

  // Past the limit it returns what it has instead of waiting for an end that a pipe
  // whose writer is still open never gives.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string piped(20'000, 'p');
  ASSERT_EQ(::write(ends[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
  auto first = read_all(ends[0], 100);
  ASSERT_TRUE(first);
  EXPECT_GT(first->size(), 100u);
  EXPECT_EQ(*first, piped.substr(0, first->size()));
  ::close(ends[0]);
  ::close(ends[1]);

  // A folder opens but cannot be read.
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(read_all(folder), std::unexpected(EISDIR));
  ::close(folder);
}

}  // namespace
}  // namespace velmora::core
