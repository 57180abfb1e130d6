// The data path of one capture stream: each block the audio layer delivers becomes one
// mono 48 kHz `AudioChunk` on the capture channel (held in the recording state's
// `audio_sender` slot). Microphone audio is also high-pass filtered (80 Hz), normalised
// towards -23 LUFS and limited to -1 dBFS; system audio is only mixed down and resampled.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "audio/capture/high_pass_filter.h"
#include "audio/capture/loudness_normalizer.h"
#include "audio/capture/persistent_resampler.h"
#include "audio/devices/audio_device.h"
#include "audio/audio_chunk.h"
#include "audio/recording_state.h"

namespace velmora::audio {

// Reduces interleaved samples of `channels` channels (at least 2) to mono: each frame
// gives (first + second) × 0.5; further channels are ignored; a short last frame with a
// single sample gives that sample × 0.5.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels);

class AudioCapture {
 public:
  static constexpr std::size_t kChunkSize = PersistentResampler::kChunkSize;
  static constexpr std::uint32_t kPipelineRate = 48'000;

  // Sets up the stream's processing (resampler when the rate is not 48 kHz; filter and
  // normaliser for a microphone) and logs what it chose. Never fails: a part that cannot
  // be made is left out, with a warning.
  AudioCapture(std::shared_ptr<const AudioDevice> device, DeviceType device_type, std::uint32_t sample_rate,
               std::uint16_t channels, std::shared_ptr<RecordingState> state);
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Processes one block of interleaved 32-bit float samples and sends the chunk it
  // yields. Runs on the stream's capture thread, one block at a time.
  void process_block(std::span<const float> interleaved);

  // For logs and tests.
  std::uint64_t next_chunk_id() const { return chunk_counter_.load(); }
  std::size_t buffered_samples() const;
  bool has_resampler() const;
  bool has_normalizer() const;
  float normalizer_gain() const;  // 1.0 without a normaliser

  // Adds 48 kHz mono `samples` to the microphone's loudness history without output and
  // without a gain update: for benchmarks and tests that need the meter of a long
  // recording. Does nothing without a normaliser.
  void feed_loudness_meter(std::span<const float> samples);

 private:
  // Resamples `mono` into `out`. False when nothing is to be sent for this block yet.
  bool resample(std::span<const float> mono, std::vector<float>& out);
  void enhance_microphone(std::vector<float>& samples);
  void send(AudioChunk chunk, std::size_t layer_samples);

  std::shared_ptr<const AudioDevice> device_;
  std::shared_ptr<RecordingState> state_;
  std::atomic<std::uint64_t> chunk_counter_{0};
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  DeviceType device_type_;
  bool needs_resampling_;

  // Separate locks, taken in this order and released before the next group.
  mutable std::mutex buffer_mutex_;
  std::vector<float> resampling_buffer_;
  mutable std::mutex resampler_mutex_;
  std::optional<PersistentResampler> resampler_;
  mutable std::mutex filter_mutex_;
  std::optional<HighPassFilter> filter_;
  mutable std::mutex normalizer_mutex_;
  std::optional<LoudnessNormalizer> normalizer_;
};

}  // namespace velmora::audio
