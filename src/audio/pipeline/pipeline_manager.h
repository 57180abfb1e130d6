// The recording manager's hold on the audio pipeline: it builds the pipeline for one
// recording (queues, buffers, the voice-activity detector in the live mode, the metrics
// batcher), puts the capture channel's sender into the recording state, spawns the
// pipeline thread, and at the stop flushes the pipeline and waits for it to end.
//
// Log target "app_lib::audio::pipeline". One owner (the recording manager); not
// synchronised.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/devices/device_kinds.h"
#include "audio/audio_chunk.h"
#include "audio/pipeline/pipeline.h"
#include "audio/recording_state.h"
#include "audio/vad/vad_processor.h"
#include "core/channel.h"

namespace velmora::audio {

// Makes the live mode's voice-activity detector for (input rate in Hz, redemption time in
// ms). The recording manager's default is `vad::VadProcessor::create` with the embedded
// model; tests inject their own.
using DetectorFactory =
    std::function<std::expected<vad::VadProcessor, std::string>(std::uint32_t input_rate, std::uint32_t redemption_ms)>;

// The device kind's buffer range as the start log prints it: "(20ms, 50ms)" for Wired,
// "(80ms, 200ms)" for Bluetooth, "(80ms, 180ms)" for Unknown.
const char* buffer_range_text(DeviceKind kind);

// What `AudioPipelineManager::start` needs of the recording.
struct PipelineStartInputs {
  std::shared_ptr<RecordingState> state;  // required
  std::string microphone_name;            // "No Microphone" when none was given
  DeviceKind microphone_kind = DeviceKind::Unknown;
  std::string system_name;  // "No System Audio" when none was given
  DeviceKind system_kind = DeviceKind::Unknown;
  // The live mode: the sending end of the transcription queue. Detached: post-call
  // mode, no detector.
  core::Sender<AudioChunk> transcription_sender;
  core::Sender<AudioChunk> saver_sender;             // the pipeline's windows go here
  core::Receiver<std::vector<float>> buffer_return;  // emptied windows come back here
};

class AudioPipelineManager {
 public:
  // `make_detector` empty: the embedded model (`vad::VadProcessor::create`).
  explicit AudioPipelineManager(DetectorFactory make_detector = {});
  AudioPipelineManager(const AudioPipelineManager&) = delete;
  AudioPipelineManager& operator=(const AudioPipelineManager&) = delete;
  // Releases the task handle (the pipeline is not cancelled) and the capture sender.
  ~AudioPipelineManager() = default;

  // Builds the pipeline, puts a copy of the capture sender into the recording state's
  // `audio_sender` slot and spawns the pipeline thread. In the live mode a detector that
  // cannot be made fails the start with "VAD processor creation failed: <cause>"; then
  // nothing was spawned and the channel ends given are released. A task or sender held
  // from an earlier start is released (that task is not cancelled).
  std::expected<void, std::string> start(PipelineStartInputs inputs);

  // Ends the pipeline so that nothing it holds is lost: sends a flush signal (chunk id
  // 2^64-1) on the capture sender, and when that was taken, 20 ms later three more
  // (2^64-1, 2^64-2, 2^64-3) and waits 10 ms; then releases the capture sender and waits
  // for the pipeline thread to end, without limit. The pipeline flushes its detector at
  // every signal, so speech still open reaches the transcription queue. Call it after
  // the recording state's sender is gone (`RecordingState::stop`) and the streams are
  // stopped, or the wait lasts as long as they deliver. Blocks for at least 30 ms.
  void force_flush();

  // True while a pipeline thread is held and has not been waited for.
  bool has_pipeline_task() const { return pipeline_task_.joinable(); }
  // The manager's own copy of the capture sender (detached before start and after
  // `force_flush`).
  const core::Sender<AudioChunk>& capture_sender() const { return capture_sender_; }

 private:
  DetectorFactory make_detector_;
  PipelineTask pipeline_task_;
  core::Sender<AudioChunk> capture_sender_;
};

}  // namespace velmora::audio
