#include "core/file_io.h"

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

}  // namespace
}  // namespace velmora::core
