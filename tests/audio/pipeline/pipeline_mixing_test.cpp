// Windows of the pipeline: when they are made, what they hold, what overflow drops.
// Every capture chunk is stamped, as the capture layer stamps it, with the time its
// audio ends in its source's feed, and a window carries the timestamp of the chunk that
// completed it, so the timestamps of the saved windows show exactly when each window was
// made.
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
  // For each window: where the chunk that completed it ends in its source's feed, in
  // samples (the windows that the end mixes carry the last chunk's).
  std::vector<std::size_t> window_ends;
  float window_value;  // every sample of every window
  std::size_t mixed;   // samples in all: whole windows, then the end's shorter one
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
  std::size_t fed[2] = {0, 0};
  for (const Feed& f : c.feed) {
    for (int i = 0; i < f.repeat; ++i) {
      std::size_t& end = fed[static_cast<std::size_t>(f.device)];
      end += f.samples;
      rig.send(f.device, constant(f.samples, f.value), static_cast<double>(end) / 48'000);
    }
  }
  rig.finish();

  auto windows = rig.windows();
  std::vector<double> timestamps;
  std::size_t mixed = 0;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    const AudioChunk& w = windows[k];
    timestamps.push_back(w.timestamp);
    mixed += w.samples.size();
    if (k + 1 < windows.size()) {
      ASSERT_EQ(w.samples.size(), 2400u) << "window " << k;
    }
    EXPECT_EQ(w.sample_rate, 48'000u);
    EXPECT_EQ(w.device_type, DeviceType::Microphone);
    EXPECT_EQ(w.chunk_id, 0u);  // no segment was sent
    for (float s : w.samples) ASSERT_EQ(s, c.window_value) << "window at " << w.timestamp;
  }
  std::vector<double> expected;
  for (std::size_t end : c.window_ends) expected.push_back(static_cast<double>(end) / 48'000);
  EXPECT_EQ(timestamps, expected);
  EXPECT_EQ(mixed, c.mixed);
  // A source that is not there yet holds nothing back and costs nothing.
  EXPECT_EQ(logs.count("WARN", kPipelineMixingTestTarget, "Microphone buffer overflow"), 0u);
  EXPECT_EQ(logs.count("ERROR", kPipelineMixingTestTarget, "SYSTEM AUDIO BUFFER OVERFLOW"), 0u);
  EXPECT_EQ(logs.count("INFO", kPipelineMixingTestTarget, "windows=" + std::to_string(windows.size()) + ";"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, Mixing,
    ::testing::Values(
        // The system half of a microphone-only window is silence.
        MixCase{"MicrophoneOnly", true, false, {{kMic, 480, 0.3f, 10}}, {2400, 4800}, 0.3f, 4800},
        MixCase{"SystemOnly", false, true, {{kSys, 480, -0.4f, 5}}, {2400}, -0.4f, 2400},
        MixCase{"NeitherSourceExpected", false, false, {{kMic, 2400, 0.3f, 4}, {kSys, 2400, 0.3f, 4}}, {}, 0.0f, 0},
        // Both expected, both arriving: a window once each queue holds 2,400 samples.
        MixCase{"BothInterleaved",
                true,
                true,
                {{kMic, 480, 0.25f},
                 {kSys, 480, 0.25f},
                 {kMic, 480, 0.25f},
                 {kSys, 480, 0.25f},
                 {kMic, 480, 0.25f},
                 {kSys, 480, 0.25f},
                 {kMic, 480, 0.25f},
                 {kSys, 480, 0.25f},
                 {kMic, 480, 0.25f},
                 {kSys, 480, 0.25f}},
                {2400},
                0.5f,
                2400},
        // Sum with a hard clip; never an average.
        MixCase{"ClipsPositive", true, true, {{kMic, 2400, 0.8f}, {kSys, 2400, 0.7f}}, {2400}, 1.0f, 2400},
        MixCase{"ClipsNegative", true, true, {{kMic, 2400, -0.9f}, {kSys, 2400, -0.6f}}, {2400}, -1.0f, 2400},
        MixCase{"HalvesSumToOne", true, true, {{kMic, 2400, 0.5f}, {kSys, 2400, 0.5f}}, {2400}, 1.0f, 2400},
        MixCase{"OppositeSigns", true, true, {{kMic, 2400, 0.6f}, {kSys, 2400, -0.2f}}, {2400}, 0.6f + -0.2f, 2400},
        // Both expected, the system never arrives: the microphone is mixed on 200 ms
        // behind its latest audio (where a late system chunk can still land), one window
        // per 2,400 new samples, and the rest at the end.
        MixCase{"SilentSystemHoldsNothingBack",
                true,
                true,
                {{kMic, 480, 0.2f, 50}},
                {12'000, 14'400, 16'800, 19'200, 21'600, 24'000, 24'000, 24'000, 24'000, 24'000},
                0.2f,
                24'000},
        // Chunk sizes that do not divide 2,400 lose nothing either.
        MixCase{"SilentSystemUnevenChunks",
                true,
                true,
                {{kMic, 1000, 0.2f, 25}},
                {12'000, 15'000, 17'000, 20'000, 22'000, 24'000, 25'000, 25'000, 25'000, 25'000, 25'000},
                0.2f,
                25'000},
        MixCase{"SilentMicrophoneUnevenChunks",
                true,
                true,
                {{kSys, 1000, 0.2f, 25}},
                {12'000, 15'000, 17'000, 20'000, 22'000, 24'000, 25'000, 25'000, 25'000, 25'000, 25'000},
                0.2f,
                25'000},
        // What is still queued at the end is mixed: the last window is as long as it.
        MixCase{"LeftoverMixedAtTheEnd", true, false, {{kMic, 3000, 0.1f}}, {3000, 3000}, 0.1f, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

// Both sources deliver, but the system falls 400 ms behind: the microphone queue is held
// at 400 ms, its oldest samples beyond that are dropped, and the window is made without
// the system. What is left is mixed at the end.
TEST(PipelineMixing, OverflowDropsTheOldestSamples) {
  LogCapture logs;
  PipelineRig rig;  // both expected
  auto ramp = [](int from, int count) {
    std::vector<float> chunk(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) chunk[static_cast<std::size_t>(i)] = static_cast<float>(from + i) * 1e-5f;
    return chunk;
  };
  rig.system(constant(2400, 0.0f));
  rig.mic(ramp(0, 2400));  // beside the system's: one window
  for (int c = 0; c < 20; ++c) rig.mic(ramp(2400 + c * 1000, 1000));
  rig.finish();
  auto windows = rig.windows();
  ASSERT_EQ(windows.size(), 2u + 7u);
  for (int i = 0; i < 2400; ++i) {
    ASSERT_EQ(windows[0].samples[i], static_cast<float>(i) * 1e-5f) << i;
    ASSERT_EQ(windows[1].samples[i], static_cast<float>(3200 + i) * 1e-5f) << i;
  }
  EXPECT_EQ(windows[2].samples[0], 5600 * 1e-5f);
  EXPECT_EQ(logs.count("WARN", kPipelineMixingTestTarget, "⚠️ Microphone buffer overflow: 20000 > 19200 samples, dropping oldest 800 samples"),
            1u);
  EXPECT_EQ(logs.count("INFO", kPipelineMixingTestTarget, "buffer drops mic=800 sys=0;"), 1u);
}

}  // namespace
}  // namespace velmora::audio
