// The pipeline's other channels and records: flush signals on the capture channel, a
// saver channel that closes, the metric record per chunk, and the performance record.
#include <gtest/gtest.h>

#include <atomic>

#include "audio/log_capture.h"
#include "audio/pipeline/pipeline_rig.h"

namespace velmora::audio {
namespace {

using testing::constant;
using testing::kMaxChunkId;
using velmora::testing::LogCapture;
using testing::PipelineRig;
using testing::PipelineRigOptions;

// Runs the whole pipeline in a rig, feeds it capture chunks or flush signals, and checks what
// comes out of the saver and metrics channels and what is logged. The pipeline works on its own
// while chunks are sent, so finish must come before the final counts are read. With the system
// sound off, one microphone chunk of 2,400 samples makes one window, which lets chunks and windows
// be counted together. Log records are looked up under this target by a part of their text.
constexpr const char* kPipelineChannelsTestTarget = "app_lib::audio::pipeline";

// The number in a flush record is the distance of the id from the largest one: kMaxChunkId - 2 is
// signal #2. For audio the record is empty and not looked up.
struct SignalCase {
  const char* name;
  std::uint64_t chunk_id;
  bool is_signal;
  const char* record;  // the flush record, for a signal
};

class FlushSignal : public ::testing::TestWithParam<SignalCase> {};

// Post-call mode: no detector and no transcription queue.
TEST_P(FlushSignal, IsToldApartFromAudioByItsId) {
  const auto& c = GetParam();
  LogCapture logs;
  PipelineRigOptions options;
  options.system_available = false;
  PipelineRig rig(options);
  // A signal is given a full window of samples too, so the counts of 0 below show that the samples
  // are ignored, not that there were none.
  rig.send(DeviceType::Microphone, constant(2400, 0.1f), 0.0, c.chunk_id);
  rig.finish();

  // One number serves for the windows saved, the metric records and the chunks processed: a signal
  // counts in none of them.
  const std::size_t audio = c.is_signal ? 0 : 1;
  EXPECT_EQ(rig.windows().size(), audio);
  EXPECT_EQ(PipelineRig::drain(rig.metrics).size(), audio);
  EXPECT_EQ(logs.count("INFO", kPipelineChannelsTestTarget, "Audio pipeline: sender closed after processing " + std::to_string(audio) +
                                            " chunks"),
            1u);
  if (c.is_signal) {
    EXPECT_EQ(logs.count("INFO", kPipelineChannelsTestTarget, c.record), 1u);
    // Once for the signal, once at the end; nothing is sent.
    EXPECT_EQ(logs.count("INFO", kPipelineChannelsTestTarget, "Flushing remaining audio from pipeline (processed 0 chunks)"), 2u);
  } else {
    EXPECT_EQ(logs.count("INFO", kPipelineChannelsTestTarget, "FLUSH"), 0u);
  }
}

// The cases take both ends of the range of signals, kMaxChunkId (#0) and kMaxChunkId - 10 (#10),
// and the id just below it, which is saved as audio.
INSTANTIATE_TEST_SUITE_P(Pipeline, FlushSignal,
                         ::testing::Values(
                             SignalCase{"Largest", kMaxChunkId, true, "📥 Received FLUSH signal #0 - flushing VAD processor"},
                             SignalCase{"Third", kMaxChunkId - 2, true, "📥 Received FLUSH signal #2 - "},
                             SignalCase{"Lowest", kMaxChunkId - 10, true, "📥 Received FLUSH signal #10 - "},
                             SignalCase{"JustBelowIsAudio", kMaxChunkId - 11, false, ""},
                             SignalCase{"Ordinary", 0, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// error_records counts the logged errors and reports the SaveFailed callbacks. The saver channel
// is closed in both cases; what differs is whether a recording is on.
struct SaverClosedCase {
  const char* name;
  bool recording;
  std::size_t error_records;
  std::size_t reports;
};

std::ostream& operator<<(std::ostream& os, const SaverClosedCase& c) { return os << c.name; }

class SaverClosed : public ::testing::TestWithParam<SaverClosedCase> {};

TEST_P(SaverClosed, IsReportedOnceWhileRecording) {
  const auto& c = GetParam();
  LogCapture logs;
  PipelineRigOptions options;
  options.recording = c.recording;
  options.system_available = false;
  PipelineRig rig(options);
  // Shared with the callback that the rig's state holds, and atomic because the pipeline does not
  // run on the test's thread.
  auto reports = std::make_shared<std::atomic<int>>(0);
  rig.state->error_callback.set([reports](AudioErrorKind kind) {
    if (kind == AudioErrorKind::SaveFailed) ++*reports;
  });
  // Closed before the first chunk, so none of the 8 windows can be saved; while recording, that
  // must give one report, not 8.
  rig.saver.close();
  for (int k = 0; k < 8; ++k) rig.mic(constant(2400, 0.1f), k);
  rig.finish();

  EXPECT_EQ(logs.count("ERROR", kPipelineChannelsTestTarget, "Recording-saver channel closed mid-recording; audio is being lost"),
            c.error_records);
  EXPECT_EQ(reports->load(), static_cast<int>(c.reports));
  EXPECT_EQ(rig.state->error_count.load(), c.reports);
  EXPECT_FALSE(rig.state->is_recording.load());  // SaveFailed stops a recording
  // The pipeline goes on mixing without a saver: all 8 chunks still became windows.
  EXPECT_EQ(logs.count("INFO", kPipelineChannelsTestTarget, "windows=8;"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, SaverClosed,
                         ::testing::Values(SaverClosedCase{"WhileRecording", true, 1, 1},
                                           SaverClosedCase{"AfterTheRecordingStopped", false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Metrics go by chunk, not by window: 4 samples, far short of a window, get a record with their
// own id, while the signal between the two chunks gets none.
TEST(PipelineMetrics, OneRecordPerCaptureChunk) {
  auto clock = std::make_shared<core::FakeClock>();
  PipelineRigOptions options;
  options.clock = clock;
  PipelineRig rig(options);
  rig.send(DeviceType::Microphone, {0.5f, -0.5f, 0.25f, -0.75f}, 0.0, 7);
  rig.flush_signal(kMaxChunkId);
  rig.send(DeviceType::System, constant(480, -0.125f), 0.0, 8);
  rig.finish();

  auto records = PipelineRig::drain(rig.metrics);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].chunk_id, 7u);
  EXPECT_EQ(records[0].sample_count, 4u);
  EXPECT_DOUBLE_EQ(records[0].duration_ms, 4.0 / 48'000 * 1000);
  // The level is the mean of the absolute values: (0.5 + 0.5 + 0.25 + 0.75) / 4 = 0.5, where a
  // plain mean would be -0.125.
  EXPECT_FLOAT_EQ(records[0].mean_level, 0.5f);
  // The fake clock is not moved in this test, so the time of receipt can be compared exactly.
  EXPECT_EQ(records[0].received_at, clock->steady_now());
  EXPECT_EQ(records[1].chunk_id, 8u);
  EXPECT_EQ(records[1].sample_count, 480u);
  EXPECT_DOUBLE_EQ(records[1].duration_ms, 10.0);
  EXPECT_FLOAT_EQ(records[1].mean_level, 0.125f);
}

TEST(PipelineMetrics, AGoneBatcherChangesNothing) {
  PipelineRigOptions options;
  options.system_available = false;
  PipelineRig rig(options);
  // The receiver is gone before any chunk comes, so the metric records have nowhere to go; the 4
  // windows must be saved all the same.
  rig.metrics.close();
  for (int k = 0; k < 4; ++k) rig.mic(constant(2400, 0.1f), k);
  rig.finish();
  EXPECT_EQ(rig.windows().size(), 4u);
}

// The record comes every 200 chunks, before the chunk that completes the count is
// measured or mixed, at least once a minute while chunks arrive, and at the end.
TEST(PipelinePerformance, RecordEvery200ChunksOrMinute) {
  LogCapture logs;
  auto clock = std::make_shared<core::FakeClock>();
  PipelineRigOptions options;
  options.clock = clock;
  options.system_available = false;
  PipelineRig rig(options);  // the recording starts at 0 s
  // Moves "now" to 2.5 s, against which the chunks' stamps are measured: the first is 2 s late,
  // the next 198 are not late at all.
  clock->advance(std::chrono::milliseconds(2500));
  rig.mic(constant(2400, 0.1f), 0.5);  // captured 2 s ago
  for (int k = 1; k < 199; ++k) rig.mic(constant(2400, 0.1f), 2.5);
  // This 200th chunk sets off the first record but is not in it. Its stamp lies 7.5 s ahead of the
  // clock.
  rig.mic(constant(2400, 0.1f), 10.0);  // stamped after "now": no negative delay
  // Wait until the 200th chunk has been taken before moving the clock on.
  for (int k = 0; k < 200; ++k) ASSERT_TRUE(rig.saver.recv_for(std::chrono::seconds(30)).has_value());
  // Past the minute, so the next chunk brings a record although the count is only 201. Moved while
  // chunks were still queued, the clock would add 61 s to their delays.
  clock->advance(std::chrono::seconds(61));
  rig.mic(constant(2400, 0.1f), 63.5);
  rig.finish();

  const auto lines = logs.lines();
  std::vector<std::string> records;
  for (const auto& line : lines) {
    if (line.find("Audio pipeline performance: ") != std::string::npos) records.push_back(line);
  }
  // One record for the count of 200, one for the minute and one for the end. The first two come
  // before their chunk is mixed and so show 199 and 200 windows; the last shows 201.
  ASSERT_EQ(records.size(), 3u);
  // 2,000,000 us over 199 measured chunks; 199 windows made so far.
  EXPECT_NE(records[0].find("capture→mixer avg=10.05ms max=2000.00ms; mixer→VAD avg=0.00ms max=0.00ms; "
                            "windows=199; buffer drops mic=0 sys=0; transcription drops=0; "),
            std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find("windows=200;"), std::string::npos) << records[1];
  EXPECT_NE(records[2].find("windows=201;"), std::string::npos) << records[2];
  // Logged once in 201 chunks, with nothing left in the buffers because each chunk was a whole
  // window.
  EXPECT_EQ(logs.count("DEBUG", kPipelineChannelsTestTarget, "📊 Ring buffer status: mic=0 samples, sys=0 samples (max=19200)"), 1u);
}

}  // namespace
}  // namespace velmora::audio
