#include "audio/decoder/resample_16k.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/audio_processing.h"
#include "audio/capture/capture_processing.h"
#include "audio/decoder/sample_buffer.h"
#include "core/log.h"
#include "core/parallel_pool.h"

namespace velmora::audio {
namespace {

constexpr const char* kResample16kTarget = "app_lib::audio::decoder";

using ChunkResult = std::expected<std::vector<float>, std::string>;

std::size_t mono_length(const DecodedAudio& audio) {
  if (audio.channels < 2) return audio.samples.size();
  return (audio.samples.size() + audio.channels - 1) / audio.channels;
}

// Mono samples [begin, end) of `audio`: a copy, or its first two channels mixed down.
std::vector<float> mono_range(const DecodedAudio& audio, std::size_t begin, std::size_t end) {
  const auto first = audio.samples.begin();
  if (audio.channels < 2) {
    return std::vector<float>(first + static_cast<std::ptrdiff_t>(begin), first + static_cast<std::ptrdiff_t>(end));
  }
  const std::size_t from = begin * audio.channels;
  const std::size_t to = std::min(end * audio.channels, audio.samples.size());
  return downmix_to_mono(std::span<const float>(audio.samples).subspan(from, to - from), audio.channels);
}

// The largest finite magnitude among mono samples [begin, end), mixed down as
// `downmix_to_mono` mixes them but without keeping them.
float mono_peak(const DecodedAudio& audio, std::size_t begin, std::size_t end) {
  const std::vector<float>& x = audio.samples;
  float peak = 0.0f;
  auto consider = [&](float v) {
    if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
  };
  if (audio.channels < 2) {
    for (std::size_t i = begin; i < end; ++i) consider(x[i]);
    return peak;
  }
  const std::size_t channels = audio.channels;
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t at = i * channels;
    const float second = at + 1 < x.size() ? x[at + 1] : 0.0f;
    consider((x[at] + second) * 0.5f);
  }
  return peak;
}

float finite_peak(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float s : samples) {
    if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
  }
  return peak;
}

// The factor that brings a peak above full scale down to 1.0 (logged when `announce`),
// else none.
std::optional<float> peak_scale(float peak, bool announce = true) {
  if (!(peak > 1.0f)) return std::nullopt;
  if (announce) VL_INFO(kResample16kTarget, "Audio samples exceed valid range (max: {:.3f}), normalizing...", peak);
  return 1.0f / peak;
}

// Scales by `scale` (when given), turns NaN and infinities into 0.0, clamps to [-1, 1].
void repair(std::vector<float>& samples, std::optional<float> scale) {
  if (scale) {
    for (float& s : samples) s *= *scale;
  }
  for (float& s : samples) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
}

void clamp_output(std::span<float> samples) {
  // NaN compares false both ways and is left as it is.
  for (float& s : samples) {
    if (s > 1.0f) {
      s = 1.0f;
    } else if (s < -1.0f) {
      s = -1.0f;
    }
  }
}

// The whole input in one pass: short inputs, and quietly (`announce` false) the
// fallback of the chunked path, which has logged its steps already.
std::vector<float> resample_whole(const DecodedAudio& audio, const Resamplers& resamplers, bool announce) {
  std::vector<float> mono = mono_range(audio, 0, mono_length(audio));
  repair(mono, peak_scale(finite_peak(mono), announce));
  if (audio.sample_rate == kSpeechSampleRate) return mono;
  if (announce) {
    VL_INFO(kResample16kTarget, "Resampling {} samples from {}Hz to {}Hz", mono.size(), audio.sample_rate, kSpeechSampleRate);
  }
  std::vector<float> out = resamplers.whole(mono, audio.sample_rate, kSpeechSampleRate);
  clamp_output(out);
  return out;
}

// The chunked path. The peak of the mixed-down input is found first, by a scan on the
// parallel pool; then each chunk is mixed down, repaired with that one scale and
// converted on the pool. The mono copy of the whole file never exists: on a long file it
// is hundreds of megabytes, and touching fresh memory costs about as much as converting
// it. None when a chunk failed.
std::optional<std::vector<float>> resample_in_chunks(const DecodedAudio& audio, const AudioProgress& progress,
                                                     const Resamplers& resamplers) {
  const std::uint32_t rate = audio.sample_rate;
  const std::size_t total = mono_length(audio);
  const double ratio = static_cast<double>(kSpeechSampleRate) / static_cast<double>(rate);
  const std::size_t overlap_in = rate / 10;  // 100 ms
  const auto overlap_out = static_cast<std::size_t>(static_cast<double>(overlap_in) * ratio);
  const std::size_t stride = std::size_t{60} * rate;

  struct Chunk {
    std::size_t begin, end;
    std::optional<ChunkResult> result;
  };
  std::vector<Chunk> chunks;
  for (std::size_t start = 0; start < total; start += stride) {
    chunks.push_back(Chunk{start, std::min(start + stride + overlap_in, total), std::nullopt});
  }
  const std::size_t count = chunks.size();
  auto& pool = core::ParallelPool::global();
  std::vector<float> peaks(count, 0.0f);
  // Each chunk's own stretch, without the overlap that the next chunk holds too.
  pool.run(count,
           [&](std::size_t i) { peaks[i] = mono_peak(audio, chunks[i].begin, std::min(chunks[i].begin + stride, total)); });
  const std::optional<float> scale = peak_scale(*std::max_element(peaks.begin(), peaks.end()));

  VL_INFO(kResample16kTarget, "Chunked sinc resampling {} samples from {}Hz to {}Hz (large file mode)", total, rate,
          kSpeechSampleRate);
  VL_INFO(kResample16kTarget, "Parallel chunked sinc resampling: {} chunks of ~60s each with 100ms cross-fade ({} total samples)",
          count, total);
  pool.run(count, [&](std::size_t i) {
    Chunk& chunk = chunks[i];
    std::vector<float> mono = mono_range(audio, chunk.begin, chunk.end);
    repair(mono, scale);
    try {
      chunk.result = resamplers.chunk(mono, rate, kSpeechSampleRate);
    } catch (const std::exception& e) {
      chunk.result = std::unexpected(std::string(e.what()));
    }
  });

  std::vector<float> joined;
  reserve_samples(joined, static_cast<std::size_t>(static_cast<double>(total) * ratio) + 1024);
  for (std::size_t j = 1; j <= count; ++j) {
    ChunkResult& result = *chunks[j - 1].result;
    if (!result) {
      VL_WARN(kResample16kTarget, "Resampling failed on chunk {}/{}: {}, falling back to single-pass sinc resampler", j, count,
              result.error());
      return std::nullopt;
    }
    const std::vector<float>& converted = *result;
    const std::size_t n = j == 1 ? 0 : std::min({converted.size(), overlap_out, joined.size()});
    if (n > 0) {
      const std::size_t base = joined.size() - n;
      for (std::size_t k = 0; k < n; ++k) {
        const float w = static_cast<float>(k) / static_cast<float>(n);
        joined[base + k] = w * converted[k] + (1.0f - w) * joined[base + k];
      }
    }
    joined.insert(joined.end(), converted.begin() + static_cast<std::ptrdiff_t>(n), converted.end());
    std::vector<float>().swap(result.value());

    if (progress) {
      const double percent = static_cast<double>(j) / static_cast<double>(count) * 100.0;
      if (j == count || j % 10 == 0) {
        VL_INFO(kResample16kTarget, "Resampling progress: {}/{} chunks ({:.0f}%)", j, count, percent);
      }
      progress(static_cast<std::uint32_t>(percent), fmt::format("Resampling audio: {:.0f}%", percent));
    }
  }
  VL_INFO(kResample16kTarget, "Parallel chunked sinc resampling complete: {} -> {} samples", total, joined.size());
  clamp_output(joined);
  return joined;
}

}  // namespace

void StreamingSpeechConverter::start(std::uint32_t sample_rate, std::uint16_t channels) {
  rate_ = sample_rate;
  channels_ = std::max<std::uint16_t>(channels, 1);
  if (rate_ != kSpeechSampleRate && rate_ != 0) {
    const double ratio = static_cast<double>(kSpeechSampleRate) / static_cast<double>(rate_);
    if (auto made = BlockStreamResampler::create(rate_, kSpeechSampleRate, sinc_parameters_for_ratio(ratio))) {
      resampler_.emplace(std::move(*made));
    }
  }
}

void StreamingSpeechConverter::append(std::span<const float> interleaved) {
  mono_.clear();
  if (channels_ < 2) {
    mono_.assign(interleaved.begin(), interleaved.end());
  } else {
    const std::size_t channels = channels_;
    for (std::size_t at = 0; at + 1 < interleaved.size(); at += channels) {
      mono_.push_back((interleaved[at] + interleaved[at + 1]) * 0.5f);
    }
  }
  // Not-a-number and infinities become silence; the peak is known only at the end, so the
  // scale-down (when needed) waits for the result.
  for (float& m : mono_) {
    if (std::isfinite(m)) {
      peak_ = std::max(peak_, std::fabs(m));
    } else {
      m = 0.0f;
    }
  }
  mono_samples_ += mono_.size();
  if (resampler_) {
    converted_.clear();
    resampler_->process(mono_, converted_);
    out_.append(converted_);
  } else {
    out_.append(mono_);
  }
}

std::vector<float> StreamingSpeechConverter::finish(const std::stop_token& stop) {
  if (channels_ >= 2) {
    VL_INFO(kResample16kTarget, "Converting {} channels to mono ({} samples)", channels_, mono_samples_ * channels_);
  }
  if (resampler_) {
    VL_INFO(kResample16kTarget, "Resampling {} samples from {}Hz to {}Hz", mono_samples_, rate_, kSpeechSampleRate);
    converted_.clear();
    resampler_->finish(converted_);
    out_.append(converted_);
    resampler_.reset();
  }
  std::vector<float>().swap(mono_);
  std::vector<float>().swap(converted_);
  // Scaled down (when above full scale) and clamped block by block while joined.
  const std::optional<float> scale = peak_scale(peak_);
  return out_.join(
      [&](std::span<float> joined) {
        if (scale) {
          for (float& s : joined) s *= *scale;
        }
        clamp_output(joined);
      },
      stop);
}

Resamplers Resamplers::standard() {
  return Resamplers{
      .chunk = [](std::span<const float> samples, std::uint32_t from,
                  std::uint32_t to) { return resample_with_sinc(samples, from, to); },
      .whole = [](std::span<const float> samples, std::uint32_t from,
                  std::uint32_t to) { return resample_audio(samples, from, to); },
  };
}

std::vector<float> resample_to_16k_parallel(const DecodedAudio& audio, const AudioProgress& progress) {
  static const Resamplers standard = Resamplers::standard();
  return resample_to_16k_parallel(audio, progress, standard);
}

std::vector<float> resample_to_16k_parallel(const DecodedAudio& audio, const AudioProgress& progress,
                                            const Resamplers& resamplers) {
  if (audio.channels >= 2) {
    VL_INFO(kResample16kTarget, "Converting {} channels to mono ({} samples)", audio.channels, audio.samples.size());
  }
  // A zero rate cannot be cut into chunks; the one pass fails and keeps the input.
  if (audio.sample_rate == kSpeechSampleRate || audio.sample_rate == 0 ||
      mono_length(audio) <= kSinglePassResampleLimit) {
    return resample_whole(audio, resamplers, true);
  }
  if (auto chunked = resample_in_chunks(audio, progress, resamplers)) return std::move(*chunked);
  return resample_whole(audio, resamplers, false);
}

}  // namespace velmora::audio
