/*
 * Turns each delivered block into at most one chunk: mix down, resample if the rate differs,
 * enhance if it is a microphone, then stamp and send. `process_block` drives these steps in that
 * order, and the filter and normaliser are set up for the pipeline rate, so they must come after
 * the resampler. Input that does not fill a resampler chunk waits in `resampling_buffer_` for
 * later blocks, so a block may yield nothing. `chunk_counter_` numbers the chunks and also paces
 * the periodic log lines.
 */
#include "audio/capture/capture_processing.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_processing.h"
#include "audio/capture/denormals.h"
#include "audio/devices/device_kinds.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kCaptureProcessingTarget = "app_lib::audio::stream";

double rms(std::span<const float> samples) {
  // Avoids dividing by zero for an empty block.
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

float peak(std::span<const float> samples) {
  float p = 0.0f;
  // Negative swings count by their size, so -0.8 gives a peak of 0.8.
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

}  // namespace

// One channel would come out at half level here, since the missing second sample counts as 0;
// `process_block` therefore copies mono input directly. Zero channels must return early, because
// the loop steps by `channels` and would never end.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels) {
  std::vector<float> mono;
  if (channels == 0) return mono;
  // Rounds up so that a short last frame has room: 5 samples in 2 channels need 3 entries.
  mono.reserve((interleaved.size() + channels - 1) / channels);
  for (std::size_t at = 0; at < interleaved.size(); at += channels) {
    const float first = interleaved[at];
    const float second = at + 1 < interleaved.size() && channels >= 2 ? interleaved[at + 1] : 0.0f;
    mono.push_back((first + second) * 0.5f);
  }
  return mono;
}

AudioCapture::AudioCapture(std::shared_ptr<const AudioDevice> device, DeviceType device_type,
                           std::uint32_t sample_rate, std::uint16_t channels, std::shared_ptr<RecordingState> state)
    : device_(std::move(device)),
      state_(std::move(state)),
      sample_rate_(sample_rate),
      channels_(channels),
      device_type_(device_type),
      needs_resampling_(sample_rate != kPipelineRate) {
  // Read from the member, because the `device` parameter has already been moved from.
  const std::string& name = device_->name;
  const char* role = display_text(device_type_);
  // The device kind only appears in the log lines below; the processing depends on the role and
  // the rate alone.
  const DeviceKind kind = detect_device_kind(name, sample_rate_);
  const double ratio = static_cast<double>(kPipelineRate) / static_cast<double>(sample_rate_);

  if (!needs_resampling_) {
    VL_INFO(kCaptureProcessingTarget, "✅ [{}] Audio device '{}' ({}) uses {} Hz (matches pipeline)", role, name, to_string(kind),
            sample_rate_);
  } else {
    VL_WARN(kCaptureProcessingTarget, "⚠️ SAMPLE RATE MISMATCH DETECTED ⚠️");
    VL_WARN(kCaptureProcessingTarget, "🔄 [{}] Audio device '{}' ({}) reports {} Hz (pipeline expects {} Hz)", role, name,
            to_string(kind), sample_rate_, kPipelineRate);
    VL_WARN(kCaptureProcessingTarget, "🔄 Automatic resampling will be applied: {} Hz → {} Hz", sample_rate_, kPipelineRate);
    VL_INFO(kCaptureProcessingTarget, "   Resampling strategy: {}", PersistentResampler::strategy_text(ratio));
  }

  if (device_type_ == DeviceType::System) {
    VL_INFO(kCaptureProcessingTarget, "ℹ️ System audio '{}' captured raw (no enhancement)", name);
  } else {
    VL_INFO(kCaptureProcessingTarget, "🎤 Noise suppression disabled for microphone '{}'", name);
    VL_INFO(kCaptureProcessingTarget, "   Microphone '{}' is only high-pass filtered, loudness-normalised and limited", name);
    const float cutoff = 80.0f;
    const float rate = static_cast<float>(kPipelineRate);
    VL_INFO(kCaptureProcessingTarget, "Initializing high-pass filter: cutoff={}Hz @ {}Hz", cutoff, rate);
    filter_.emplace(cutoff, rate);
    VL_INFO(kCaptureProcessingTarget, "✅ High-pass filter initialized for microphone '{}' (cutoff: 80 Hz)", name);
    // On failure `normalizer_` stays empty, and `enhance_microphone` then applies the high-pass
    // filter alone.
    if (auto normalizer = LoudnessNormalizer::create()) {
      normalizer_.emplace(std::move(*normalizer));
      VL_INFO(kCaptureProcessingTarget, "✅ EBU R128 normalizer initialized for microphone '{}' (target: -23 LUFS)", name);
    } else {
      VL_WARN(kCaptureProcessingTarget, "⚠️ Failed to create normalizer for microphone: {}, normalization disabled",
              normalizer.error());
    }
  }

  if (needs_resampling_) {
    // On failure `resampler_` stays empty, and `resample` then converts each block by itself
    // through `resample_audio`.
    if (auto resampler = PersistentResampler::create(sample_rate_)) {
      resampler_.emplace(std::move(*resampler));
      VL_INFO(kCaptureProcessingTarget, "✅ Persistent resampler initialized for '{}' ({}Hz → {}Hz, chunk_size={})", name,
              sample_rate_, kPipelineRate, kChunkSize);
      VL_INFO(kCaptureProcessingTarget, "   Buffering enabled for variable-size chunks (e.g., 320, 512, 1024, etc.)");
    } else {
      VL_WARN(kCaptureProcessingTarget, "⚠️ Failed to create persistent resampler: {}, will use fallback", resampler.error());
    }
  }
  resampling_buffer_.reserve(1024);
}

std::size_t AudioCapture::buffered_samples() const {
  std::lock_guard lock(buffer_mutex_);
  return resampling_buffer_.size();
}

bool AudioCapture::has_resampler() const {
  std::lock_guard lock(resampler_mutex_);
  return resampler_.has_value();
}

bool AudioCapture::has_normalizer() const {
  std::lock_guard lock(normalizer_mutex_);
  return normalizer_.has_value();
}

float AudioCapture::normalizer_gain() const {
  std::lock_guard lock(normalizer_mutex_);
  return normalizer_ ? normalizer_->gain() : 1.0f;
}

void AudioCapture::feed_loudness_meter(std::span<const float> samples) {
  std::lock_guard lock(normalizer_mutex_);
  if (normalizer_) normalizer_->feed_meter(samples);
}

// Appends the block to the buffer and feeds the resampler whole chunks of 512 samples, keeping the
// rest for the next call. With 320-sample blocks, the first call stores 320 and returns false; the
// second has 640, processes 512 and keeps 128.
bool AudioCapture::resample(std::span<const float> mono, std::vector<float>& out) {
  const double input_rms = rms(mono);
  bool failed = false;
  std::size_t left = 0;
  {
    // The buffer lock is taken before the resampler lock; any other code that needs both must keep
    // this order to avoid a deadlock.
    std::lock_guard buffer_lock(buffer_mutex_);
    std::lock_guard resampler_lock(resampler_mutex_);
    if (!resampler_) {
      failed = true;  // no persistent resampler: this block alone, below
    } else {
      resampling_buffer_.insert(resampling_buffer_.end(), mono.begin(), mono.end());
      std::size_t taken = 0;
      while (resampling_buffer_.size() - taken >= kChunkSize) {
        auto r = resampler_->process(std::span(resampling_buffer_).subspan(taken, kChunkSize), out);
        if (!r) {
          VL_WARN(kCaptureProcessingTarget, "⚠️ Persistent resampler processing failed: {}", r.error());
          failed = true;
          break;
        }
        taken += kChunkSize;
      }
      // Removes the processed samples in one step after the loop, so the remainder is shifted only
      // once: from 1100 samples, 1024 go and 76 stay.
      resampling_buffer_.erase(resampling_buffer_.begin(), resampling_buffer_.begin() + static_cast<std::ptrdiff_t>(taken));
      left = resampling_buffer_.size();
    }
  }
  if (out.empty()) {
    if (!failed) return false;  // fewer than 512 samples so far: nothing to send yet
    out = resample_audio(mono, sample_rate_, kPipelineRate);
    return true;
  }
  // The counter is raised only after this call, so it still holds the id that this block's chunk
  // will get; the lines below appear for ids 0, 100, 200 and so on.
  const std::uint64_t counter = chunk_counter_.load();
  if (counter % 100 == 0) {
    const double ratio = static_cast<double>(kPipelineRate) / static_cast<double>(sample_rate_);
    VL_INFO(kCaptureProcessingTarget, "🔄 [{}] Persistent buffered resampler: {}Hz → {}Hz (ratio: {:.2f}x)", display_text(device_type_),
            sample_rate_, kPipelineRate, ratio);
    // Silent input would divide by zero, so it is reported as fully preserved.
    const double preservation = input_rms == 0.0 ? 100.0 : rms(out) / input_rms * 100.0;
    VL_INFO(kCaptureProcessingTarget, "   Chunk {}: {} → {} samples, RMS preservation: {:.1f}%, buffer: {}", counter, mono.size(),
            out.size(), preservation, left);
  }
  return true;
}

// Works in place on 48 kHz mono. The filter runs first, so the normaliser measures and scales
// audio whose low rumble is already reduced. Each step holds only its own lock, and a missing step
// leaves the samples as they are.
void AudioCapture::enhance_microphone(std::vector<float>& samples) {
  {
    std::lock_guard lock(filter_mutex_);
    if (filter_) filter_->process(samples);
  }
  {
    std::lock_guard lock(normalizer_mutex_);
    if (normalizer_) normalizer_->process(samples);
  }
  const std::uint64_t counter = chunk_counter_.load();
  if (counter % 200 == 0 && !samples.empty()) {
    VL_DEBUG(kCaptureProcessingTarget, "🎤 After normalization chunk {}: RMS={:.4f}, Peak={:.4f}", counter, rms(samples),
             peak(samples));
  }
}

void AudioCapture::process_block(std::span<const float> interleaved) {
  // Outside a recording the block is dropped before it reaches the buffer, the filter or the
  // counter, so it changes no state and uses no id.
  if (!state_->is_recording.load()) return;
  ScopedFlushDenormals flush_denormals;

  std::vector<float> samples = channels_ < 2 ? std::vector<float>(interleaved.begin(), interleaved.end())
                                             : downmix_to_mono(interleaved, channels_);
  if (needs_resampling_) {
    std::vector<float> resampled;
    // Room for a doubling of the rate plus a little extra, so 320 samples reserve 656; a larger
    // ratio merely makes the vector grow.
    resampled.reserve(samples.size() * 2 + 16);
    // Leaves before an id is taken, so blocks that are only buffered cause no gap in the chunk
    // ids.
    if (!resample(samples, resampled)) return;
    samples = std::move(resampled);
  }
  if (device_type_ == DeviceType::Microphone) enhance_microphone(samples);

  AudioChunk chunk;
  // `fetch_add` returns the old value, so the first chunk has id 0.
  chunk.chunk_id = chunk_counter_.fetch_add(1);
  // Read once the processing is done, so it marks when the chunk was finished, not when its first
  // sample was captured; 0.0 stands in when the state has no elapsed time.
  chunk.timestamp = state_->elapsed_seconds().value_or(0.0);
  chunk.sample_rate = kPipelineRate;
  chunk.device_type = device_type_;
  chunk.samples = std::move(samples);
  // The size passed along is that of the raw block, all channels at the device's rate, and serves
  // only the log lines.
  send(std::move(chunk), interleaved.size());
}

void AudioCapture::send(AudioChunk chunk, std::size_t layer_samples) {
  // Saved now because the chunk is moved away before the last log line needs its id.
  const std::uint64_t id = chunk.chunk_id;
  // Pausing is checked only here, after the processing, so the resampler, filter and normaliser
  // keep running through a pause. The chunk's id is already used, so the receiver sees a gap in
  // the ids afterwards.
  if (state_->is_paused.load()) {
    VL_DEBUG(kCaptureProcessingTarget, "Sent audio chunk {} ({} samples)", id, layer_samples);
    return;  // counted, not sent
  }
  std::optional<std::string> failure;
  {
    // The slot stays locked during the send, so the sender cannot be replaced or cleared halfway.
    // The statistics lock is taken inside it, and only for a chunk that was accepted.
    auto sender = state_->audio_sender.lock();
    if (!*sender) {
      VL_DEBUG(kCaptureProcessingTarget, "Audio pipeline not ready yet, skipping chunk {}", id);
      return;
    }
    if (sender->try_send(std::move(chunk))) {
      auto stats = state_->chunk_stats.lock();
      stats->chunks_sent += 1;
      stats->last_chunk_time = state_->clock().steady_now();
    } else {
      // The failed send has already dropped the chunk; only its (moved-from) sample list is left.
      failure = chunk_send_error(std::move(chunk.samples));
    }
  }
  if (failure) {
    // Reported after the slot is released: the stop that the report causes takes the
    // same lock.
    VL_WARN(kCaptureProcessingTarget, "Failed to send audio chunk: {}", *failure);
    state_->report_error(AudioErrorKind::ChannelClosed);
    return;
  }
  VL_DEBUG(kCaptureProcessingTarget, "Sent audio chunk {} ({} samples)", id, layer_samples);
}

}  // namespace velmora::audio
