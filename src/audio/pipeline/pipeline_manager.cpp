/*
 * Wires one recording's audio path and takes it down again. Starting creates an unbounded capture
 * channel, gives its sender to the recording state for the capture callbacks and its receiver to
 * the pipeline, which runs on its own thread with the caller's queue ends. Stopping pushes flush
 * signals through that same channel, then gives up the manager's sender and joins the thread. The
 * pipeline ends only when no sender is left, so whoever holds a copy decides how long the join
 * lasts.
 */
#include "audio/pipeline/pipeline_manager.h"

#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "audio/pipeline/ring_mixer.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kPipelineManagerTarget = "app_lib::audio::pipeline";
constexpr const char* kPipelineRecordingManagerTarget = "app_lib::audio::recording_manager";

constexpr std::uint32_t kPipelineRate = 48'000;
constexpr std::uint32_t kLiveRedemptionMs = 400;
constexpr std::uint64_t kLastChunkId = std::numeric_limits<std::uint64_t>::max();

// A flush signal as the stop sends it: no samples, 16 kHz, from the microphone.
AudioChunk flush_signal(std::uint64_t id) {
  AudioChunk chunk;
  chunk.sample_rate = 16'000;
  chunk.timestamp = 0.0;
  chunk.chunk_id = id;
  chunk.device_type = DeviceType::Microphone;
  return chunk;
}

}  // namespace

// The text only goes into the start log here; the mixer's queues get the fixed
// RingMixer::kMaxQueue capacity whatever the device kind.
const char* buffer_range_text(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Wired: return "(20ms, 50ms)";
    case DeviceKind::Bluetooth: return "(80ms, 200ms)";
    case DeviceKind::Unknown: return "(80ms, 180ms)";
  }
  // Reached only by a value outside the enumerators, which is treated like Unknown. Without a
  // default case the compiler can still warn when a new kind is added.
  return "(80ms, 180ms)";
}

AudioPipelineManager::AudioPipelineManager(DetectorFactory make_detector) : make_detector_(std::move(make_detector)) {
  // Calling an empty std::function throws, so an empty factory is replaced here and start can call
  // it unchecked.
  if (!make_detector_) {
    make_detector_ = [](std::uint32_t rate, std::uint32_t redemption) {
      return vad::VadProcessor::create(rate, redemption);
    };
  }
}

std::expected<void, std::string> AudioPipelineManager::start(PipelineStartInputs in) {
  VL_INFO(kPipelineManagerTarget, "🎙️ Starting pipeline with device info:");
  VL_INFO(kPipelineManagerTarget, "   Microphone: '{}' ({})", in.microphone_name, to_string(in.microphone_kind));
  VL_INFO(kPipelineManagerTarget, "   System Audio: '{}' ({})", in.system_name, to_string(in.system_kind));

  auto [capture_tx, capture_rx] = core::unbounded_channel<AudioChunk>();

  VL_INFO(kPipelineManagerTarget, "🎛️ AudioPipeline initializing with device characteristics:");
  VL_INFO(kPipelineManagerTarget, "   Mic: '{}' ({}) - Buffer: {}", in.microphone_name, to_string(in.microphone_kind),
          buffer_range_text(in.microphone_kind));
  VL_INFO(kPipelineManagerTarget, "   System: '{}' ({}) - Buffer: {}", in.system_name, to_string(in.system_kind),
          buffer_range_text(in.system_kind));

  // Whether a transcription sender was given selects the mode; in post-call mode the detector
  // stays empty and the factory is not called.
  std::optional<vad::VadProcessor> detector;
  if (in.transcription_sender) {
    auto made = make_detector_(kPipelineRate, kLiveRedemptionMs);
    if (!made) {
      VL_ERROR(kPipelineManagerTarget, "Failed to create VAD processor: {}", made.error());
      // Nothing has been published or spawned at this point, so returning destroys the new channel
      // and the inputs, while a task or sender from an earlier start stays as it was.
      return std::unexpected("VAD processor creation failed: " + made.error());
    }
    detector = std::move(*made);
    VL_INFO(kPipelineManagerTarget, "VAD-driven pipeline: live VAD segments will be sent to transcription");
  } else {
    VL_INFO(kPipelineManagerTarget, "Post-call processing mode: live VAD/transcription disabled during recording");
  }

  // Exact comparison of the whole name: a real device of that name counts as absent too.
  const bool mic_available = in.microphone_name != "No Microphone";
  const bool system_available = in.system_name != "No System Audio";

  // Multiplying before dividing keeps the integer result: 2,400 * 1000 / 48,000 gives 50 ms and
  // 19,200 * 1000 / 48,000 gives 400 ms, whereas 2,400 / 48,000 alone would be 0.
  VL_INFO(kPipelineManagerTarget, "🔊 Ring buffer initialized: window={}ms ({} samples), max={}ms ({} samples)",
          RingMixer::kWindowSize * 1000 / kPipelineRate, RingMixer::kWindowSize,
          RingMixer::kMaxQueue * 1000 / kPipelineRate, RingMixer::kMaxQueue);

  AudioPipelineInputs inputs;
  // Copied, not moved, because in.state is needed again below to publish the sender.
  inputs.state = in.state;
  inputs.capture = std::move(capture_rx);
  inputs.vad = std::move(detector);
  inputs.transcription_sender = std::move(in.transcription_sender);
  inputs.saver_sender = std::move(in.saver_sender);
  inputs.buffer_return = std::move(in.buffer_return);
  inputs.metrics = start_metrics_batcher(kMetricsBatchSize, kMetricsMaxWait);
  inputs.mic_available = mic_available;
  inputs.system_available = system_available;
  inputs.sample_rate = kPipelineRate;
  AudioPipeline pipeline(std::move(inputs));

  // From here on the capture callbacks can deliver; the pipeline reads what they queue
  // once its thread runs.
  in.state->audio_sender.set(capture_tx);
  pipeline_task_ = AudioPipeline::spawn(std::move(pipeline));
  // Moved only after the state's slot was given the sender. This copy keeps the channel open when
  // the state drops its own, so force_flush can still reach the pipeline.
  capture_sender_ = std::move(capture_tx);
  VL_INFO(kPipelineManagerTarget, "Audio pipeline manager started with mixed audio recording");
  return {};
}

void AudioPipelineManager::force_flush() {
  VL_INFO(kPipelineRecordingManagerTarget, "🚀 Force flushing pipeline - processing ALL accumulated audio immediately");
  // Before a start, or after an earlier flush, there is no sender, and the signals and pauses are
  // skipped.
  if (capture_sender_) {
    if (auto sent = capture_sender_.try_send(flush_signal(kLastChunkId)); !sent) {
      VL_WARN(kPipelineRecordingManagerTarget, "Failed to send flush signal: {}", core::to_string(sent.error()));
    } else {
      VL_INFO(kPipelineRecordingManagerTarget, "📤 Sent flush signal to pipeline");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Sends the ids 2^64-1, 2^64-2 and 2^64-3, so the first signal's id goes out twice. The
      // results are ignored because the close and join follow either way.
      for (std::uint64_t back = 0; back < 3; ++back) {
        (void)capture_sender_.try_send(flush_signal(kLastChunkId - back));
      }
      VL_INFO(kPipelineRecordingManagerTarget, "📤 Sent additional flush signals for reliability");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Must come before the join: the manager's own sender would otherwise keep the channel open and
  // the join would never return.
  capture_sender_.close();
  // The pipeline ends once the capture channel has no sender left, after a last flush of
  // its detector; everything it sent before is in the saver's and transcription's queues.
  pipeline_task_.join();
}

}  // namespace velmora::audio
