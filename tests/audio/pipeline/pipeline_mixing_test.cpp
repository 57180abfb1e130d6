// Windows of the pipeline: when they are made, what they hold, what overflow drops.
// Every capture chunk carries its position in the feed as its timestamp, and a window
// carries the timestamp of the chunk that completed it, so the timestamps of the saved
// windows show exactly when each window was made.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "audio/pipeline/pipeline_rig.h"

namespace velmora::audio {
namespace {

using testing::constant;
using velmora::testing::LogCapture;
using testing::PipelineRig;
using testing::PipelineRigOptions;

constexpr const char* kPipelineMixingTestTarget = "app_lib::audio::pipeline";
constexpr DeviceType kMic = DeviceType::Microphone;
constexpr DeviceType kSys = DeviceType::System;

struct Feed {
  DeviceType device;
  std::size_t samples;
  float value;
  int repeat = 1;
};

struct MixCase {
  const char* name;
  bool mic_available;
  bool system_available;
  std::vector<Feed> feed;
  std::vector<double> window_timestamps;
  float window_value;  // every sample of every window
  std::size_t mic_overflow_records = 0;
  std::size_t system_overflow_records = 0;
};

std::ostream& operator<<(std::ostream& os, const MixCase& c) { return os << c.name; }

class Mixing : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mixing, WindowsFollowTheQueues) {
  const MixCase& c = GetParam();
  LogCapture logs;
  PipelineRigOptions options;
  options.mic_available = c.mic_available;
  options.system_available = c.system_available;
  PipelineRig rig(options);
  double position = 0;
  for (const Feed& f : c.feed) {
    for (int i = 0; i < f.repeat; ++i) rig.send(f.device, constant(f.samples, f.value), position++);
  }
  rig.finish();

  auto windows = rig.windows();
  std::vector<double> timestamps;
  for (const AudioChunk& w : windows) {
    timestamps.push_back(w.timestamp);
    ASSERT_EQ(w.samples.size(), 2400u);
    EXPECT_EQ(w.sample_rate, 48'000u);
    EXPECT_EQ(w.device_type, DeviceType::Microphone);
    EXPECT_EQ(w.chunk_id, 0u);  // no segment was sent
    for (float s : w.samples) ASSERT_EQ(s, c.window_value) << "window at " << w.timestamp;
  }
  EXPECT_EQ(timestamps, c.window_timestamps);
  EXPECT_EQ(logs.count("WARN", kPipelineMixingTestTarget, "Microphone buffer overflow"), c.mic_overflow_records);
  EXPECT_EQ(logs.count("ERROR", kPipelineMixingTestTarget, "SYSTEM AUDIO BUFFER OVERFLOW"), c.system_overflow_records);
  EXPECT_EQ(logs.count("INFO", kPipelineMixingTestTarget, "windows=" + std::to_string(windows.size()) + ";"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, Mixing,
    ::testing::Values(
        // The system half of a microphone-only window is silence.
        MixCase{"MicrophoneOnly", true, false, {{kMic, 480, 0.3f, 10}}, {4, 9}, 0.3f},
        MixCase{"SystemOnly", false, true, {{kSys, 480, -0.4f, 5}}, {4}, -0.4f},
        MixCase{"NeitherSourceExpected", false, false, {{kMic, 2400, 0.3f, 4}, {kSys, 2400, 0.3f, 4}}, {}, 0.0f},
        // Both expected, both arriving: a window once each queue holds 2,400 samples.
        MixCase{"BothInterleaved",
                true,
                true,
                {{kMic, 480, 0.25f}, {kSys, 480, 0.25f}, {kMic, 480, 0.25f}, {kSys, 480, 0.25f},
                 {kMic, 480, 0.25f}, {kSys, 480, 0.25f}, {kMic, 480, 0.25f}, {kSys, 480, 0.25f},
                 {kMic, 480, 0.25f}, {kSys, 480, 0.25f}},
                {9},
                0.5f},
        // Sum with a hard clip; never an average.
        MixCase{"ClipsPositive", true, true, {{kMic, 2400, 0.8f}, {kSys, 2400, 0.7f}}, {1}, 1.0f},
        MixCase{"ClipsNegative", true, true, {{kMic, 2400, -0.9f}, {kSys, 2400, -0.6f}}, {1}, -1.0f},
        MixCase{"HalvesSumToOne", true, true, {{kMic, 2400, 0.5f}, {kSys, 2400, 0.5f}}, {1}, 1.0f},
        MixCase{"OppositeSigns", true, true, {{kMic, 2400, 0.6f}, {kSys, 2400, -0.2f}}, {1}, 0.6f + -0.2f},
        // Both expected, the system never arrives: nothing until the microphone queue
        // holds 400 ms, then one window per 2,400 new samples.
        MixCase{"SilentSystemWaitsFor400ms", true, true, {{kMic, 480, 0.2f, 50}}, {39, 44, 49}, 0.2f},
        // Chunk sizes that do not divide 2,400 overflow the waiting queue.
        MixCase{"SilentSystemUnevenChunksOverflow", true, true, {{kMic, 1000, 0.2f, 25}}, {19, 22}, 0.2f, 2, 0},
        MixCase{"SilentMicrophoneSystemOverflow", true, true, {{kSys, 1000, 0.2f, 25}}, {19, 22}, 0.2f, 0, 2},
        // Samples still queued at the end are not mixed.
        MixCase{"LeftoverNotMixed", true, false, {{kMic, 3000, 0.1f}}, {0}, 0.1f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PipelineMixing, OverflowDropsTheOldestSamples) {
  LogCapture logs;
  PipelineRig rig;  // both expected; the system stays silent
  for (int c = 0; c < 20; ++c) {
    std::vector<float> chunk(1000);
    for (int i = 0; i < 1000; ++i) chunk[i] = static_cast<float>(c * 1000 + i) * 1e-5f;
    rig.mic(std::move(chunk), c);
  }
  rig.finish();
  auto windows = rig.windows();
  ASSERT_EQ(windows.size(), 1u);
  for (int i = 0; i < 2400; ++i) {
    ASSERT_EQ(windows[0].samples[i], static_cast<float>(800 + i) * 1e-5f) << i;
  }
  EXPECT_EQ(logs.count("WARN", kPipelineMixingTestTarget, "⚠️ Microphone buffer overflow: 20000 > 19200 samples, dropping oldest 800 samples"),
            1u);
  EXPECT_EQ(logs.count("INFO", kPipelineMixingTestTarget, "buffer drops mic=800 sys=0;"), 1u);
}

}  // namespace
}  // namespace velmora::audio
