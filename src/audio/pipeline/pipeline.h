// The audio pipeline: the task in the middle of a recording.
//
// It receives the capture chunks of both streams over the capture channel, keeps one
// queue of samples per source, and mixes every 50 ms of audio (2,400 samples at 48 kHz)
// into one window: the sum of the two sources, hard-clipped to [-1, 1]. Each window goes
// to the recording saver and, in the live mode, through the voice-activity detector,
// whose speech segments go to the bounded transcription queue without waiting. A chunk
// whose id is a flush signal flushes the detector. One metric record per capture chunk
// goes to the metrics batcher. Failures never end the task: they are logged and, for a
// saver channel that closes while recording, reported to the recording state once.
//
// The timeline of the windows is the recording's own. A window waits only for the
// sources that deliver. A source that has not delivered yet (at the start of the
// recording, or since its new stream started, `StreamMark::Started`) holds nothing back:
// the sources that deliver are mixed on, `kPlacementLagSeconds` behind their latest
// audio, and the awaited source's track is silence until its first audio, which lands
// where it began by the clock, beside the audio of the source that went on. Where audio
// began is told by when its chunks came (`ArrivalAnchor`, `StartEstimate`): a new
// stream's first 50 ms are held until they can tell it.
// A source whose stream has ended (`StreamMark::Ended`) is mixed as silence; while no
// source delivers at all, windows of silence follow the recording's active time (the
// same lag behind it, so that nothing is added twice; added only when the capture
// channel has been empty for 50 ms), and the first audio of a source that returns lands
// after the silence up to where it began. Only a source that
// delivers but falls 400 ms behind the other is given up on for a window (the oldest
// samples beyond 400 ms of the source ahead are dropped). When the capture channel ends,
// whatever the queues still hold is mixed into the last windows (the last one as long as
// what is left), so the saved audio ends with the last captured sample. So the saved
// audio, the detector's times and the recording's duration keep agreeing when a source
// starts late, when a device is lost and comes back, and at the stop.
//
// The pipeline runs on a thread of its own for the whole recording and ends when the
// capture channel has no sender left. It owns all its fields; nothing else touches them.
// Log target "app_lib::audio::pipeline".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/pipeline/arrival_clock.h"
#include "audio/pipeline/batch_processor.h"
#include "audio/pipeline/ring_mixer.h"
#include "audio/pipeline/segment_dispatch.h"
#include "audio/recording_state.h"
#include "audio/vad/vad_processor.h"
#include "core/channel.h"

namespace velmora::audio {

// Capacity of the live transcription queue that the recording manager creates.
inline constexpr std::size_t kTranscriptionQueueCapacity = 512;

// What the recording manager hands to a new pipeline.
struct AudioPipelineInputs {
  std::shared_ptr<RecordingState> state;  // start time and error reports; required
  core::Receiver<AudioChunk> capture;     // the capture channel (unbounded)
  std::optional<vad::VadProcessor> vad;   // live mode only
  core::Sender<AudioChunk> transcription_sender;      // live mode only; detached: none
  core::Sender<AudioChunk> saver_sender;              // detached: none
  core::Receiver<std::vector<float>> buffer_return;   // emptied windows from the saver; empty: none
  MetricsBatcherHandle metrics;                       // a detached sender: no metrics
  bool mic_available = true;     // false when the microphone name is "No Microphone"
  bool system_available = true;  // false when the system name is "No System Audio"
  std::uint32_t sample_rate = 48'000;  // of the windows sent to the saver
};

// The handle of a running pipeline thread. Destroying it neither stops nor waits for the
// thread: the pipeline ends by itself once the capture channel has no sender left.
class PipelineTask {
 public:
  PipelineTask() = default;
  explicit PipelineTask(std::jthread thread) : thread_(std::move(thread)) {}
  PipelineTask(PipelineTask&&) noexcept = default;
  PipelineTask& operator=(PipelineTask&& other) noexcept;
  ~PipelineTask();

  // True until `join` has returned (or for an empty handle, never).
  bool joinable() const { return thread_.joinable(); }
  // Waits for the pipeline to end. Without limit: close the capture channel first.
  void join();

 private:
  std::jthread thread_;
};

class AudioPipeline {
 public:
  // Allocates the queues, windows, the mix buffer and a pool of three window buffers.
  explicit AudioPipeline(AudioPipelineInputs inputs);
  AudioPipeline(AudioPipeline&&) = default;
  AudioPipeline& operator=(AudioPipeline&&) = default;

  // The body of the pipeline task: returns once the capture channel has no sender left,
  // after mixing what the queues still hold and a last detector flush. The pipeline is
  // released on return, which closes its senders (saver, transcription, metrics).
  static void run(AudioPipeline pipeline);

  // Starts `run` on a thread of its own ("audio-pipeline").
  // Throws std::system_error when the thread cannot be created.
  static PipelineTask spawn(AudioPipeline pipeline);

  // Flushes the detector and dispatches its final segments (live mode only).
  void flush_vad();
  // Writes the performance record (info level only).
  void log_performance();
  // Moves every buffer waiting on the buffer-return channel into the pool, without waiting.
  void recycle_buffers();

  // Whether a window can be made now.
  bool can_mix() const;

  // How far the windows stay behind the latest audio while a source is awaited, and
  // behind the active time while nothing is captured: audio that comes that much late
  // still lands where it began.
  static constexpr double kPlacementLagSeconds = 0.2;
  // How much of a new stream's audio is held before it is placed: its first chunks tell
  // together where it began better than the first alone (which may have come late).
  static constexpr double kSettleSeconds = 0.05;

 private:
  struct TimeFigures {
    unsigned __int128 total_us = 0;
    std::uint64_t max_us = 0;
    std::uint64_t count = 0;
    void add(std::uint64_t us);
  };

  // Where the timeline stood when the last delivering source ended.
  struct Silence {
    double since = 0.0;   // active seconds when the last audio came
    double origin = 0.0;  // the timeline position of active time 0, by that source's chunks
  };

  void handle_chunk(AudioChunk& chunk);
  void end_source(DeviceType source);
  void start_source(DeviceType source);
  // The first audio of `source`'s new stream, held until it is `kSettleSeconds` long (or
  // the stream ends, or the recording): it goes where its chunks say it began, beside the
  // other source's audio when that delivers, after the silence when nothing does.
  void place(DeviceType source);
  void keep_timeline();
  // At the end: every sample still queued goes into the last windows.
  void mix_what_is_left();
  std::size_t placement_lag_samples() const;
  std::size_t settle_samples() const;
  bool& present(DeviceType source);
  SampleQueue& queue_of(DeviceType source);
  double timestamp_now() const;
  // Active seconds when `chunk` came from its stream (its capture callback's time).
  double arrival_of(const AudioChunk& chunk) const;
  void send_metrics(const AudioChunk& chunk);
  // Mixes the next window of the timeline, or the next `length` samples (less than a
  // window: the end).
  void make_window(double timestamp) { make_window(timestamp, mixer_.window_size); }
  void make_window(double timestamp, std::size_t length);
  void run_detector();
  void save_window(double timestamp);

  std::optional<vad::VadProcessor> vad_;
  std::chrono::steady_clock::time_point last_performance_log_;
  TimeFigures capture_latency_;
  TimeFigures detector_time_;
  std::uint64_t mixed_allocations_ = 0;
  std::uint64_t recycled_buffers_ = 0;
  RingMixer mixer_;
  std::vector<float> mix_buffer_;
  std::vector<std::vector<float>> buffer_pool_;
  MetricsBatcherHandle metrics_;
  core::Receiver<AudioChunk> capture_;
  std::shared_ptr<RecordingState> state_;
  SegmentDispatcher dispatcher_;
  std::uint64_t chunks_received_ = 0;
  core::Sender<AudioChunk> saver_sender_;
  core::Receiver<std::vector<float>> buffer_return_;
  std::uint32_t sample_rate_ = 48'000;
  bool saver_error_reported_ = false;
  std::uint64_t timeline_samples_ = 0;  // samples mixed into windows so far
  double last_chunk_timestamp_ = 0.0;   // of the latest capture chunk
  // Per source (microphone, system): active seconds when its latest chunk came; where its
  // audio lies by the clock while it delivers; a new stream's first audio, not placed yet,
  // and where that began.
  std::optional<double> last_audio_end_[2];
  ArrivalAnchor anchors_[2];
  std::vector<float> unplaced_[2];
  StartEstimate starts_[2];
  // Per source (microphone, system): captured by the recording at all; its stream has
  // delivered since it last started; it ended and has not delivered since.
  bool configured_[2] = {true, true};
  bool delivering_[2] = {false, false};
  bool returning_[2] = {false, false};
  std::optional<Silence> silence_;  // present while no source delivers
};

}  // namespace velmora::audio
