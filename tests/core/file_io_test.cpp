#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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

// Links and leftovers that someone who can write into a meeting or settings folder may
// put where the writers write: the file outside stays as it was, and the new content
// lands in a file of the folder's own.
TEST(FileIo, WritersNeverWriteThroughWhatIsAlreadyThere) {
  struct Case {
    const char* name;
    bool atomic;       // write_file_atomically, else write_text_file
    bool at_temporary;  // planted at the atomic writer's temporary name, else at the file's
    bool link;         // a link to the outside file, else a stale regular file
  };
  const Case cases[] = {
      {"a link at the atomic writer's temporary name", true, true, true},
      {"a stale temporary of the atomic writer", true, true, false},
      {"a link in place of the atomically written file", true, false, true},
      {"a link in place of a text file", false, false, true},
      {"an earlier text file", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path outside = dir / "outside.txt";
    write_file(outside, "the user's own file");
    fs::create_directories(dir / "folder");
    const fs::path path = dir / "folder" / (c.atomic ? "metadata.json" : "concat_list.txt");
    const fs::path planted = c.at_temporary ? atomic_temporary_path(path) : path;
    if (c.link) {
      fs::create_symlink(outside, planted);
    } else {
      write_file(planted, "left over");
    }
    if (c.atomic) {
      ASSERT_TRUE(write_file_atomically(path, "new content"));
    } else {
      ASSERT_TRUE(write_text_file(path, "new content"));
    }
    EXPECT_EQ(read_file(outside), "the user's own file");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(read_file(path), "new content");
    EXPECT_EQ(names_in(dir / "folder"), std::vector<std::string>{path.filename().string()});
  }
}

TEST(FileIo, RegularFileReaderRefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  write_file(dir / "settings.json", "{}");
  write_file(dir / "large.json", std::string(2'000, 'x'));
  fs::create_symlink(dir / "settings.json", dir / "link.json");
  fs::create_directories(dir / "folder.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<FileReadError::Kind> kind;  // none: read
    const char* message;
  };
  const Case cases[] = {
      {"settings.json", std::nullopt, ""},
      {"missing.json", FileReadError::Kind::Missing, "No such file or directory (os error 2)"},
      {"link.json", FileReadError::Kind::NotRegular, "is a link, which is not followed"},
      {"folder.json", FileReadError::Kind::NotRegular, "is not a regular file"},
      {"pipe.json", FileReadError::Kind::NotRegular, "is not a regular file"},
      {"large.json", FileReadError::Kind::TooLarge, "is larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_regular_file(dir / c.name, 1'000);
    if (!c.kind) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, "{}");
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, *c.kind);
    EXPECT_EQ(read.error().message(), c.message);
  }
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
