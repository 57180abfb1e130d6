// The record beside the checkpoints: made at its size, rewritten in place at that size
// (so a full disk takes it), never through a link, and read back only when it is one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/saving/recovery_record.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::write_file;

TEST(RecoveryRecord, RewrittenInPlaceAtItsSizeAndNeverThroughALink) {
  velmora::testing::TempDir dir;
  RecoveryRecord record;
  record.checkpoint_samples = 240'000;
  ASSERT_TRUE(create_recovery_record(dir.path(), record));
  const auto path = dir / kRecoveryRecordName;
  EXPECT_EQ(fs::file_size(path), kRecoveryRecordMinSize);
  EXPECT_FALSE(create_recovery_record(dir.path(), record)) << "made once";

  record.unwritten_seconds = 754.25;
  ASSERT_TRUE(rewrite_recovery_record(dir.path(), record));
  EXPECT_EQ(fs::file_size(path), kRecoveryRecordMinSize);
  auto read = read_recovery_record(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->checkpoint_samples, 240'000u);
  EXPECT_EQ(read->sample_rate, 48'000u);
  EXPECT_EQ(read->unwritten_seconds, 754.25);
  EXPECT_EQ(read->meeting_folder, "");

  // A long meeting folder's record gets the room it needs, and keeps it.
  velmora::testing::TempDir elsewhere;
  record.meeting_folder = std::string(900, 'm');
  ASSERT_TRUE(create_recovery_record(elsewhere.path(), record));
  const auto size = fs::file_size(elsewhere / kRecoveryRecordName);
  EXPECT_GT(size, 900u);
  record.unwritten_seconds = 12345678.125;
  ASSERT_TRUE(rewrite_recovery_record(elsewhere.path(), record));
  EXPECT_EQ(fs::file_size(elsewhere / kRecoveryRecordName), size);
  EXPECT_EQ(read_recovery_record(elsewhere.path())->meeting_folder, record.meeting_folder);
  record.meeting_folder = std::string(size, 'm');
  EXPECT_FALSE(rewrite_recovery_record(elsewhere.path(), record)) << "no room: refused, not grown";

  // A link in its place is neither written through nor read.
  velmora::testing::TempDir linked;
  write_file(linked / "target", "the user's");
  fs::create_symlink(linked / "target", linked / kRecoveryRecordName);
  EXPECT_FALSE(rewrite_recovery_record(linked.path(), record));
  EXPECT_FALSE(create_recovery_record(linked.path(), record));
  EXPECT_EQ(read_file(linked / "target"), "the user's");
  EXPECT_FALSE(read_recovery_record(linked.path()));

  // Nor is a folder that a link has taken the place of: the record found through it
  // (another meeting's, or any file of that name) is left as it was, and nothing is made there.
  velmora::testing::TempDir replaced;
  record.meeting_folder.clear();
  fs::create_directory(replaced / "other");
  ASSERT_TRUE(create_recovery_record(replaced / "other", RecoveryRecord{}));
  const auto theirs = read_file(replaced / "other" / kRecoveryRecordName);
  fs::create_directory_symlink(replaced / "other", replaced / ".checkpoints");
  EXPECT_FALSE(rewrite_recovery_record(replaced / ".checkpoints", record));
  EXPECT_FALSE(RecoveryRecordFile::open(replaced / ".checkpoints"));
  EXPECT_EQ(read_file(replaced / "other" / kRecoveryRecordName), theirs);
  fs::remove(replaced / "other" / kRecoveryRecordName);
  EXPECT_FALSE(create_recovery_record(replaced / ".checkpoints", record));
  EXPECT_FALSE(fs::exists(replaced / "other" / kRecoveryRecordName));
}

TEST(RecoveryRecord, OnlyARecordReadsAsOne) {
  const char* not_records[] = {
      "",
      "[]",
      "not json",
      R"({"sample_rate":48000,"checkpoint_samples":1440000})",
      R"({"sample_rate":0,"checkpoint_samples":1440000,"unwritten_seconds":0})",
      R"({"sample_rate":48000,"checkpoint_samples":0,"unwritten_seconds":0})",
      R"({"sample_rate":48000,"checkpoint_samples":1440000,"unwritten_seconds":-1})",
      R"({"sample_rate":48000,"checkpoint_samples":1440000,"unwritten_seconds":"12"})",
      R"({"sample_rate":48000,"checkpoint_samples":1440000,"unwritten_seconds":1,"meeting_folder":7})",
  };
  for (const char* text : not_records) {
    velmora::testing::TempDir dir;
    write_file(dir / kRecoveryRecordName, text);
    EXPECT_FALSE(read_recovery_record(dir.path())) << text;
  }
  velmora::testing::TempDir dir;
  EXPECT_FALSE(read_recovery_record(dir.path())) << "none there";
  write_file(dir / kRecoveryRecordName, R"({"sample_rate":44100,"checkpoint_samples":1,"unwritten_seconds":2.5})"
                                        "\n   ");
  auto read = read_recovery_record(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sample_rate, 44'100u);
  EXPECT_EQ(read->unwritten_seconds, 2.5);
  EXPECT_FALSE(read->progress) << "a record of an earlier version";

  // The progress counts only whole, and true to itself.
  struct Progress {
    const char* fields;
    bool read;
  } progress[] = {
      {R"("captured_samples":96000,"saved_samples":48000,"checkpoint_count":1)", true},
      {R"("captured_samples":96000,"saved_samples":48000)", false},
      {R"("captured_samples":48000,"saved_samples":96000,"checkpoint_count":2)", false},
      {R"("captured_samples":-1,"saved_samples":0,"checkpoint_count":0)", false},
      {R"("captured_samples":96000,"saved_samples":48000,"checkpoint_count":1.5)", false},
  };
  for (const auto& p : progress) {
    write_file(
        dir / kRecoveryRecordName,
        std::string(R"({"sample_rate":48000,"checkpoint_samples":48000,"unwritten_seconds":0,)") + p.fields + "}");
    auto with = read_recovery_record(dir.path());
    ASSERT_TRUE(with) << p.fields;
    EXPECT_EQ(with->progress.has_value(), p.read) << p.fields;
    if (with->progress) {
      EXPECT_EQ(*with->progress, (RecordingProgress{96'000, 48'000, 1}));
    }
  }
}

// The record a recording keeps current: rewritten in place through the descriptor it
// was opened with, with the figures the saver gives, and read back as written.
TEST(RecoveryRecord, KeptCurrentInPlace) {
  velmora::testing::TempDir dir;
  ASSERT_TRUE(create_recovery_record(dir.path(), RecoveryRecord{}));
  auto file = RecoveryRecordFile::open(dir.path(), "/recordings/Standup_2025-03-07_14-05");
  ASSERT_TRUE(file) << file.error();
  RecoveryRecord record;
  record.progress = RecordingProgress{4'000'000'000ull, 3'999'000'000ull, 2'777};
  record.unwritten_seconds = 1234.5678901234567;
  ASSERT_TRUE(file->write(record, false));
  ASSERT_TRUE(file->write(record, true));
  EXPECT_EQ(fs::file_size(dir / kRecoveryRecordName), kRecoveryRecordMinSize);
  auto read = read_recovery_record(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->progress, record.progress);
  EXPECT_EQ(read->unwritten_seconds, record.unwritten_seconds);
  EXPECT_EQ(read->meeting_folder, "/recordings/Standup_2025-03-07_14-05");

  // Only a regular file is opened, never through a link.
  velmora::testing::TempDir linked;
  write_file(linked / "target", "the user's");
  fs::create_symlink(linked / "target", linked / kRecoveryRecordName);
  EXPECT_FALSE(RecoveryRecordFile::open(linked.path()));
  fs::remove(linked / kRecoveryRecordName);
  fs::create_directory(linked / kRecoveryRecordName);
  EXPECT_FALSE(RecoveryRecordFile::open(linked.path()));
  EXPECT_EQ(read_file(linked / "target"), "the user's");
}

}  // namespace
}  // namespace velmora::audio
