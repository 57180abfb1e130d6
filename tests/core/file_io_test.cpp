#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/executable.h"
#include "support/child_process.h"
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

TEST(FileIo, TemporaryNamesAreHiddenNeverJsonAndNewEachTime) {
  struct Case {
    const char* name;
    const char* prefix;
  };
  const Case cases[] = {
      {"metadata.json", ".metadata.json."},
      {"transcripts.json", ".transcripts.json."},
      {".integrity-cache.json", ".integrity-cache.json."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = temporary_name_for(c.name), second = temporary_name_for(c.name);
    EXPECT_TRUE(first.starts_with(c.prefix)) << first;
    EXPECT_TRUE(first.ends_with(".tmp")) << first;
    EXPECT_EQ(first.size(), std::string_view(c.prefix).size() + 6 + 4) << first;
    EXPECT_TRUE(is_temporary_name(first)) << first;
    EXPECT_NE(first, second);
  }
  for (const char* other : {".metadata.json.tmp", "metadata.json.AbCdEf.tmp", ".metadata.json.AbC-Ef.tmp",
                            ".metadata.json.AbCdEfG.tmp", ".AbCdEf.tmp", "metadata.json"}) {
    EXPECT_FALSE(is_temporary_name(other)) << other;
  }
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

constexpr const char* kSharedFileVariable = "VELMORA_TEST_SHARED_FILE";
constexpr const char* kVersionByteVariable = "VELMORA_TEST_VERSION_BYTE";
constexpr int kCopiesWrites = 200;

std::string version_of(char byte) { return std::string(128 * 1024, byte); }

// Run as a child by the test below: one copy of the program writing its own version of
// the file again and again, then marking that it is done.
TEST(FileIoChildPhase, WritesItsVersionAgainAndAgain) {
  const char* path = std::getenv(kSharedFileVariable);
  const char* byte = std::getenv(kVersionByteVariable);
  if (!path || !byte) GTEST_SKIP() << "run by FileIo.TwoCopiesWritingOneFileAtOnceEachPublishOnlyTheirOwnBytes";
  for (int i = 0; i < kCopiesWrites; ++i) ASSERT_TRUE(write_file_atomically(path, version_of(byte[0])));
  write_file(std::string(path) + "." + byte + ".done", "");
}

// Two copies of the program writing one file at the same moment: every reader sees one
// copy's whole version, never the other's bytes published half-written, and no
// temporary file is left.
TEST(FileIo, TwoCopiesWritingOneFileAtOnceEachPublishOnlyTheirOwnBytes) {
  TempDir dir;
  const fs::path path = dir / "transcripts.json";
  std::vector<std::unique_ptr<velmora::testing::ChildProcess>> copies;
  for (const char* byte : {"a", "b"}) {
    velmora::testing::ChildOptions options;
    options.env[kSharedFileVariable] = path.string();
    options.env[kVersionByteVariable] = byte;
    copies.push_back(std::make_unique<velmora::testing::ChildProcess>(
        std::vector<std::string>{executable_path().string(),
                                 "--gtest_filter=FileIoChildPhase.WritesItsVersionAgainAndAgain"},
        options));
    ASSERT_TRUE(copies.back()->started()) << copies.back()->start_error();
  }
  const std::string a = version_of('a'), b = version_of('b');
  int torn = 0, read = 0;
  auto done = [&] {
    return fs::exists(dir / "transcripts.json.a.done") && fs::exists(dir / "transcripts.json.b.done");
  };
  for (bool last = false; !last;) {
    last = done();
    auto text = read_whole_file(path);
    if (!text || text->empty()) continue;
    ++read;
    if (*text != a && *text != b) ++torn;
  }
  for (auto& copy : copies) {
    auto result = copy->wait(std::chrono::seconds(60));
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  }
  EXPECT_GT(read, 0);
  EXPECT_EQ(torn, 0) << "of " << read << " reads";
  const std::string final_text = read_file(path);
  EXPECT_TRUE(final_text == a || final_text == b);
  for (const auto& name : names_in(dir.path())) EXPECT_FALSE(is_temporary_name(name)) << name;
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
    bool at_temporary;  // planted at a temporary name of the writers, else at the file's
    bool link;         // a link to the outside file, else a stale regular file
  };
  const Case cases[] = {
      {"a link at a temporary name of the atomic writer", true, true, true},
      {"a stale temporary of the atomic writer", true, true, false},
      {"a link at a temporary name of the text writer", false, true, true},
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
    // A write never takes a name that is there: what stands at one stays for the sweep.
    const fs::path planted =
        c.at_temporary ? path.parent_path() / ("." + path.filename().string() + ".AbCdEf.tmp") : path;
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
    std::vector<std::string> expected{path.filename().string()};
    if (c.at_temporary) expected.insert(expected.begin(), planted.filename().string());
    EXPECT_EQ(names_in(dir / "folder"), expected);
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
