// Turning decoded audio into what the speech engine takes: mono 32-bit floats at 16 kHz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/decoder/decoded_audio.h"
#include "audio/decoder/sample_buffer.h"
#include "audio/resampling/sinc_resampler.h"

namespace velmora::audio {

inline constexpr std::uint32_t kSpeechSampleRate = 16'000;
// Mono inputs above this many samples (five minutes at 48 kHz) are converted in chunks.
inline constexpr std::size_t kSinglePassResampleLimit = 14'400'000;

// The two converters `resample_to_16k_parallel` uses; tests replace them.
struct Resamplers {
  // One chunk, one pass; may fail (`resample_with_sinc`).
  std::function<std::expected<std::vector<float>, std::string>(std::span<const float>, std::uint32_t, std::uint32_t)>
      chunk;
  // The whole input, one pass; never fails (`resample_audio`).
  std::function<std::vector<float>(std::span<const float>, std::uint32_t, std::uint32_t)> whole;

  static Resamplers standard();
};

// Folds `audio` to mono (the average of its first two channels), scales it down when
// its finite peak is above 1.0, turns NaN and infinities into 0.0, clamps to [-1, 1]
// and converts it to 16 kHz. Up to `kSinglePassResampleLimit` mono samples take one
// pass without progress reports; longer inputs are cut into 60-second chunks (plus
// 100 ms overlap) that are converted at once on the process's parallel pool and joined
// with a linear cross-fade over the overlap, with a progress report per chunk. A failing
// chunk makes the whole input go through one pass instead. Never fails. Blocking and
// CPU-heavy: call it from blocking work; `progress` is called on the calling thread.
std::vector<float> resample_to_16k_parallel(const DecodedAudio& audio, const AudioProgress& progress = {});
std::vector<float> resample_to_16k_parallel(const DecodedAudio& audio, const AudioProgress& progress,
                                            const Resamplers& resamplers);

// The same conversion done while a file is decoded (a sink for `decode_audio_file_into`):
// each block is folded to mono and converted to 16 kHz as it arrives, so that memory
// holds the 16 kHz result and a kernel's length of input, never the file at its own
// rate; the result is gathered in `SampleBlocks`, so that it costs what it holds
// whether or not the file states its length. The result is that of one `resample_audio`
// pass over the whole repaired mono input, which the chunked path above approximates:
// identical when no sample exceeds full scale; above it the scale-down is applied to
// the 16 kHz result instead of the input (the same up to float rounding, the converter
// being linear).
class StreamingSpeechConverter final : public DecodedAudioSink {
 public:
  void start(std::uint32_t sample_rate, std::uint16_t channels) override;
  void append(std::span<const float> interleaved) override;
  // Ends the input: the repaired 16 kHz mono samples (empty when nothing came). Once.
  // `stop` ends the joining of the result within a minute of audio, with only a part of
  // it: callers that pass one look at it afterwards.
  std::vector<float> finish(const std::stop_token& stop = {});

  // The most bytes the 16 kHz result took at once while it was gathered and joined
  // (`SampleBlocks::peak_bytes`).
  std::size_t peak_result_bytes() const { return out_.peak_bytes(); }

 private:
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 1;
  std::uint64_t mono_samples_ = 0;
  float peak_ = 0.0f;                             // largest finite mono magnitude so far
  std::optional<BlockStreamResampler> resampler_;  // none: the input is already at 16 kHz
  std::vector<float> mono_;                        // one block, folded to mono
  std::vector<float> converted_;                   // the 16 kHz samples of one block
  SampleBlocks out_;
};

}  // namespace velmora::audio
