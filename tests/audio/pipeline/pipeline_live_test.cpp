// The live mode: mixed windows pass the voice-activity detector (with scripted frame
// probabilities) and its segments go to a bare transcription queue. A detector of the
// same script fed the same windows directly is the reference for what must arrive.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/log_capture.h"
#include "audio/pipeline/pipeline_rig.h"

namespace velmora::audio {
namespace {

using testing::ClassifierCalls;
using testing::kMaxChunkId;
using velmora::testing::LogCapture;
using testing::PipelineRig;
using testing::PipelineRigOptions;
using testing::script_of;
using testing::ScriptedClassifier;

constexpr const char* kPipelineLiveTestTarget = "app_lib::audio::pipeline";
constexpr float kSilence = 0.1f;
constexpr float kSpeech = 0.9f;

// Three stretches of speech, each ended by silence well before the audio runs out.
std::vector<float> three_utterances() {
  return script_of({{kSilence, 10},
                    {kSpeech, 20},
                    {kSilence, 25},
                    {kSpeech, 20},
                    {kSilence, 25},
                    {kSpeech, 20},
                    {kSilence, 25}});
}

// Window `k` of a microphone signal, 2,400 samples, distinct everywhere.
std::vector<float> signal_window(std::size_t k) {
  std::vector<float> out(2400);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = 0.3f * std::sin(static_cast<float>(k * 2400 + i) * 0.01f);
  }
  return out;
}

// 90 windows are 150 detector frames.
constexpr std::size_t kWindows = 90;

PipelineRigOptions live_options(std::vector<float> script) {
  PipelineRigOptions o;
  o.live = true;
  o.system_available = false;  // the window is the microphone signal exactly
  o.script = std::move(script);
  return o;
}

void feed(PipelineRig& rig, std::size_t windows) {
  for (std::size_t k = 0; k < windows; ++k) rig.mic(signal_window(k), static_cast<double>(k));
}

// What the detector alone cuts from the same windows, final flush included.
std::vector<SpeechSegment> reference_segments(const std::vector<float>& script, std::size_t windows) {
  auto vad = vad::VadProcessor::create(48'000, 400,
                                       std::make_unique<ScriptedClassifier>(script,
                                                                            std::make_shared<ClassifierCalls>()));
  EXPECT_TRUE(vad.has_value());
  std::vector<SpeechSegment> out;
  for (std::size_t k = 0; k < windows; ++k) {
    auto segments = vad->process(signal_window(k));
    EXPECT_TRUE(segments.has_value());
    for (auto& s : *segments) out.push_back(std::move(s));
  }
  auto rest = vad->flush();
  EXPECT_TRUE(rest.has_value());
  for (auto& s : *rest) out.push_back(std::move(s));
  return out;
}

TEST(PipelineLive, SegmentsReachTheQueueAsTheDetectorCutsThem) {
  const auto script = three_utterances();
  const auto expected = reference_segments(script, kWindows);
  ASSERT_EQ(expected.size(), 3u);

  LogCapture logs;
  PipelineRig rig(live_options(script));
  feed(rig, kWindows);
  rig.finish();

  auto segments = rig.segments();
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].samples, expected[i].samples) << i;
    EXPECT_DOUBLE_EQ(segments[i].timestamp, expected[i].start_ms / 1000.0) << i;
    EXPECT_EQ(segments[i].chunk_id, i);
    EXPECT_EQ(segments[i].sample_rate, 16'000u);
    EXPECT_EQ(segments[i].device_type, DeviceType::Microphone);
  }
  EXPECT_EQ(logs.count("INFO", kPipelineLiveTestTarget, "📤 Sending VAD segment: "), 3u);

  // Every window is saved; its id is the number of segments sent before it.
  auto windows = rig.windows();
  ASSERT_EQ(windows.size(), kWindows);
  EXPECT_EQ(windows.front().chunk_id, 0u);
  EXPECT_EQ(windows.back().chunk_id, 3u);
  for (std::size_t k = 1; k < windows.size(); ++k) EXPECT_GE(windows[k].chunk_id, windows[k - 1].chunk_id);
}

// Three segments against a queue of room `capacity`, nobody taking from it.
struct BacklogCase {
  const char* name;
  std::size_t capacity;
  bool receiver_gone;
  std::size_t accepted;
  std::size_t full_records;
  std::size_t closed_records;
};

std::ostream& operator<<(std::ostream& os, const BacklogCase& c) { return os << c.name; }

class Backlog : public ::testing::TestWithParam<BacklogCase> {};

TEST_P(Backlog, RecordingGoesOnWhateverTheQueueDoes) {
  const BacklogCase& c = GetParam();
  LogCapture logs;
  auto options = live_options(three_utterances());
  options.transcription_capacity = c.capacity;
  PipelineRig rig(options);
  if (c.receiver_gone) rig.transcription.close();
  feed(rig, kWindows);
  rig.finish();

  EXPECT_EQ(rig.segments().size(), c.accepted);
  EXPECT_EQ(rig.windows().size(), kWindows);
  EXPECT_EQ(logs.count("WARN", kPipelineLiveTestTarget, "Transcription backlog full; dropping VAD segment (recording is unaffected)"),
            c.full_records);
  EXPECT_EQ(logs.count("WARN", kPipelineLiveTestTarget, "Transcription channel closed; stopping VAD dispatch"), c.closed_records);
  EXPECT_EQ(logs.count("INFO", kPipelineLiveTestTarget, "transcription drops=" + std::to_string(c.full_records) + ";"), 1u);
  if (c.receiver_gone) {
    // Nothing is cut after the first refusal, and the final flush dispatches nothing.
    EXPECT_LT(rig.calls->frames.size(), 60u);
    EXPECT_EQ(logs.count("INFO", kPipelineLiveTestTarget, "final"), 0u);
  } else {
    EXPECT_EQ(rig.calls->frames.size(), 150u);
  }
}

INSTANTIATE_TEST_SUITE_P(Pipeline, Backlog,
                         ::testing::Values(BacklogCase{"RoomForAll", 512, false, 3, 0, 0},
                                           BacklogCase{"FullAfterOne", 1, false, 1, 2, 0},
                                           BacklogCase{"ReceiverGone", 512, true, 0, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PipelineLive, FlushSignalSendsOpenSpeechAtOnce) {
  LogCapture logs;
  PipelineRig rig(live_options(script_of({{kSilence, 10}, {kSpeech, 1}})));  // speech from frame 10 on
  feed(rig, 30);
  rig.flush_signal(kMaxChunkId);
  // The open speech arrives while the recording is still running.
  auto segment = rig.transcription.recv_for(std::chrono::seconds(30));
  ASSERT_TRUE(segment.has_value());
  EXPECT_GE(segment->samples.size(), 800u);
  EXPECT_EQ(segment->chunk_id, 0u);
  EXPECT_EQ(logs.count("INFO", kPipelineLiveTestTarget, "📥 Received FLUSH signal #0 - flushing VAD processor"), 1u);
  EXPECT_EQ(logs.count("INFO", kPipelineLiveTestTarget, "📤 Sending final VAD segment to Whisper: "), 1u);
  rig.finish();
  EXPECT_EQ(rig.windows().size(), 30u);  // the signal carries no audio
}

struct DetectorFailureCase {
  const char* name;
  std::size_t windows;
  std::size_t failing_call;
  const char* record;
};

std::ostream& operator<<(std::ostream& os, const DetectorFailureCase& c) { return os << c.name; }

class DetectorFailure : public ::testing::TestWithParam<DetectorFailureCase> {};

TEST_P(DetectorFailure, IsLoggedAndTheWindowIsStillSaved) {
  const auto& c = GetParam();
  LogCapture logs;
  auto options = live_options({kSilence});
  options.fail_calls = {c.failing_call};
  PipelineRig rig(options);
  feed(rig, c.windows);
  rig.finish();
  EXPECT_EQ(logs.count("WARN", kPipelineLiveTestTarget, c.record), 1u);
  EXPECT_EQ(rig.windows().size(), c.windows);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, DetectorFailure,
    ::testing::Values(
        DetectorFailureCase{"OnAWindow", 6, 3, "⚠️ VAD error: VAD processing failed: scripted failure"},
        // One window leaves 320 samples pending; the flush pads them to the failing frame.
        DetectorFailureCase{"OnTheFinalFlush", 1, 1, "Failed to flush VAD processor: VAD processing failed: scripted failure"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PipelineLive, EndsWhenTheLastCaptureSenderIsGone) {
  LogCapture logs;
  PipelineRig rig(live_options(script_of({{kSilence, 10}, {kSpeech, 1}})));
  // The recording state holds the other sender, as the capture callbacks use it.
  rig.state->audio_sender.set(rig.capture);
  rig.capture.close();
  {
    auto sender = rig.state->audio_sender.get();
    for (std::size_t k = 0; k < 30; ++k) {
      AudioChunk chunk;
      chunk.samples = signal_window(k);
      ASSERT_TRUE(sender.try_send(std::move(chunk)).has_value());
    }
  }
  // Still running with one sender left: every window arrives.
  for (std::size_t k = 0; k < 30; ++k) ASSERT_TRUE(rig.saver.recv_for(std::chrono::seconds(30)).has_value()) << k;

  rig.state->stop();  // releases the last sender
  rig.task.join();

  EXPECT_EQ(logs.count("INFO", kPipelineLiveTestTarget, "Audio pipeline: sender closed after processing 30 chunks"), 1u);
  EXPECT_EQ(logs.count("INFO", kPipelineLiveTestTarget, "VAD-driven audio pipeline ended"), 1u);
  // The open speech went out with the last flush, then every sender was released.
  EXPECT_TRUE(rig.transcription.try_recv().has_value());
  EXPECT_EQ(rig.transcription.try_recv().error(), core::RecvError::Closed);
  EXPECT_EQ(rig.saver.try_recv().error(), core::RecvError::Closed);
  while (rig.metrics.try_recv()) {
  }
  EXPECT_EQ(rig.metrics.try_recv().error(), core::RecvError::Closed);
}

}  // namespace
}  // namespace velmora::audio
