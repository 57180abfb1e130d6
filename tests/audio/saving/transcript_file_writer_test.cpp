// The transcript file's writer: a wait for its writes ends at its limit when a write does
// not finish (a hung disk), saying which file and how many segments it may lack, and the
// write still lands once the disk answers again.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "audio/saving/stuck_transcript_file.h"
#include "audio/saving/transcript_file_writer.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;

void add_segment(TranscriptHistory& history, std::uint64_t sequence) {
  TranscriptFileSegment segment;
  segment.id = "seg_" + std::to_string(sequence);
  segment.text = "words " + std::to_string(sequence);
  segment.sequence_id = sequence;
  std::lock_guard lock(history.mutex);
  history.segments.push_back(std::move(segment));
}

std::size_t segments_in_file(const std::filesystem::path& folder) {
  auto parsed = core::parse_json(velmora::testing::read_file(folder / "transcripts.json"));
  return parsed && parsed->contains("segments") ? (*parsed)["segments"].size() : 0;
}

TEST(TranscriptFileWriter, AWaitForAStuckWriteEndsAtItsLimitAndSaysWhatMayBeMissing) {
  velmora::testing::LogCapture logs;
  velmora::testing::TempDir dir;
  auto history = std::make_shared<TranscriptHistory>();
  TranscriptFileWriter writer(history, dir.path());
  add_segment(*history, 1);
  add_segment(*history, 2);
  writer.request_write();
  ASSERT_TRUE(writer.wait_idle(30s));
  ASSERT_EQ(segments_in_file(dir.path()), 2u);

  velmora::testing::StuckTranscriptTemporary stuck(dir.path());
  ASSERT_TRUE(stuck.made());
  add_segment(*history, 3);
  writer.request_write();
  EXPECT_FALSE(writer.wait_idle(200ms));
  log::flush();
  EXPECT_EQ(logs.count("WARN", "app_lib::audio::recording_saver",
                       "Transcript file " + (dir / "transcripts.json").string() +
                           " is still being written after 200 ms; going on without it: 1 of its 3 segments may be "
                           "missing from it"),
            1u);

  // The disk answers again: the write that waited ends, and the next one holds everything.
  stuck.release();
  EXPECT_TRUE(writer.wait_idle(30s));
  writer.request_write();
  ASSERT_TRUE(writer.wait_idle(30s));
  EXPECT_EQ(segments_in_file(dir.path()), 3u);
}

}  // namespace
}  // namespace velmora::audio
