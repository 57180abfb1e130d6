// A pipeline on its own thread with bare channels in place of capture, the saver, the
// transcription task and the metrics batcher. The test feeds capture chunks, closes the
// capture channel, waits for the pipeline to end and then reads what came out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "audio/pipeline/pipeline.h"
#include "audio/vad/vad_test_support.h"
#include "core/clock.h"

namespace velmora::testing {

inline constexpr std::uint64_t kMaxChunkId = std::numeric_limits<std::uint64_t>::max();

struct PipelineRigOptions {
  bool mic_available = true;
  bool system_available = true;
  bool saver = true;
  bool live = false;                        // a detector and a transcription queue
  std::vector<float> script;                // frame probabilities of the detector (live)
  std::set<std::size_t> fail_calls;         // classifier calls that fail (live)
  std::size_t transcription_capacity = 512;
  bool recording = true;                    // the state says "recording"
  // The state's clock: still unless the test moves it, so that where a source's first
  // chunk lands (by the clock) does not depend on how fast the pipeline runs.
  std::shared_ptr<core::Clock> clock = std::make_shared<core::FakeClock>();
};

class PipelineRig {
 public:
  explicit PipelineRig(PipelineRigOptions o = {}) : calls(std::make_shared<ClassifierCalls>()) {
    state = std::make_shared<audio::RecordingState>(o.clock);
    if (o.recording) state->start();
    auto [cap_tx, cap_rx] = core::unbounded_channel<audio::AudioChunk>();
    capture = std::move(cap_tx);

    audio::AudioPipelineInputs in;
    in.state = state;
    in.capture = std::move(cap_rx);
    in.mic_available = o.mic_available;
    in.system_available = o.system_available;
    if (o.saver) {
      auto [tx, rx] = core::unbounded_channel<audio::AudioChunk>();
      in.saver_sender = std::move(tx);
      saver = std::move(rx);
      auto [ret_tx, ret_rx] = core::unbounded_channel<std::vector<float>>();
      buffer_return = std::move(ret_tx);
      in.buffer_return = std::move(ret_rx);
    }
    if (o.live) {
      auto vad = audio::vad::VadProcessor::create(48'000, 400,
                                                  std::make_unique<ScriptedClassifier>(o.script, calls, o.fail_calls));
      EXPECT_TRUE(vad.has_value());
      in.vad = std::move(*vad);
      auto [tx, rx] = core::bounded_channel<audio::AudioChunk>(o.transcription_capacity);
      in.transcription_sender = std::move(tx);
      transcription = std::move(rx);
    }
    auto [m_tx, m_rx] = core::unbounded_channel<audio::ChunkMetrics>();
    in.metrics.sender = std::move(m_tx);
    metrics = std::move(m_rx);
    task = audio::AudioPipeline::spawn(audio::AudioPipeline(std::move(in)));
  }

  ~PipelineRig() { finish(); }

  // A capture chunk stamped `timestamp`; by default, as the capture layer stamps it, with
  // the recording's elapsed seconds now.
  void send(audio::DeviceType device, std::vector<float> samples, std::optional<double> timestamp = std::nullopt,
            std::uint64_t id = 0) {
    audio::AudioChunk chunk;
    chunk.samples = std::move(samples);
    chunk.timestamp = timestamp ? *timestamp : state->elapsed_seconds().value_or(0.0);
    chunk.chunk_id = id;
    chunk.device_type = device;
    ASSERT_TRUE(capture.try_send(std::move(chunk)).has_value());
  }
  void mic(std::vector<float> samples, std::optional<double> timestamp = std::nullopt) {
    send(audio::DeviceType::Microphone, std::move(samples), timestamp);
  }
  void system(std::vector<float> samples, std::optional<double> timestamp = std::nullopt) {
    send(audio::DeviceType::System, std::move(samples), timestamp);
  }
  // A chunk without samples as the stop sequence sends it.
  void flush_signal(std::uint64_t id) {
    audio::AudioChunk chunk;
    chunk.chunk_id = id;
    chunk.sample_rate = 16'000;
    ASSERT_TRUE(capture.try_send(std::move(chunk)).has_value());
  }

  // Closes the test's capture sender and waits for the pipeline to end.
  void finish() {
    capture.close();
    task.join();
  }

  // Everything queued on `rx` (after `finish`, everything the pipeline sent).
  template <class T>
  static std::vector<T> drain(core::Receiver<T>& rx) {
    std::vector<T> out;
    while (auto v = rx.try_recv()) out.push_back(std::move(*v));
    return out;
  }
  std::vector<audio::AudioChunk> windows() { return drain(saver); }
  std::vector<audio::AudioChunk> segments() { return drain(transcription); }

  std::shared_ptr<ClassifierCalls> calls;
  std::shared_ptr<audio::RecordingState> state;
  core::Sender<audio::AudioChunk> capture;
  core::Receiver<audio::AudioChunk> saver;
  core::Sender<std::vector<float>> buffer_return;
  core::Receiver<audio::AudioChunk> transcription;
  core::Receiver<audio::ChunkMetrics> metrics;
  audio::PipelineTask task;
};

// `n` samples of one value.
inline std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

}  // namespace velmora::testing
