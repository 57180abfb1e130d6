/*
 * Finds where an over-long stretch of speech can be cut and returns consecutive pieces of it.
 * `silence_cuts` searches a view of the audio and yields only offsets and times;
 * `split_segment_at_silence` copies the samples out along those offsets. Each cut is the start of
 * the next piece, and no state is kept between calls.
 */
#include "audio/batch/segment_split.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kSegmentSplitTarget = "app_lib::audio::common";

constexpr std::size_t kWindow = 1'600;         // 100 ms
constexpr std::size_t kStep = 160;             // 10 ms
constexpr std::size_t kSearchFrom = 352'000;   // 22 s after the piece's start
constexpr std::size_t kSearchUntil = 448'000;  // 28 s
constexpr std::size_t kLoudCutDelay = 16'000;  // 1 s
constexpr float kSilenceRms = 0.02f;

float window_rms(const float* samples) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < kWindow; ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / static_cast<float>(kWindow));
}

}  // namespace

std::vector<SegmentCut> silence_cuts(std::span<const float> audio, double start_ms, double end_ms) {
  const std::size_t length = audio.size();
  if (length <= kMaxUnsplitSegmentSamples) return {SegmentCut{0, length, start_ms, end_ms}};

  const double ms_per_sample = (end_ms - start_ms) / static_cast<double>(length);
  auto time_at = [&](std::size_t sample) { return start_ms + ms_per_sample * static_cast<double>(sample); };

  std::vector<SegmentCut> cuts;
  std::size_t p = 0;
  // A 30 s segment (480,000 samples) whose first window is the quietest and silent is cut at
  // 352,000 + 800 = 352,800; the remaining 127,200 samples fit the limit and form the last piece.
  while (p < length) {
    if (length - p <= kMaxUnsplitSegmentSamples) {
      cuts.push_back({p, length, time_at(p), end_ms});
      break;
    }
    // A window qualifies while it ends by both limits; the rest is longer than 25 s, so
    // the first window always does.
    const std::size_t last_end = std::min(p + kSearchUntil, length - kWindow);
    // Infinity lets the first finite level win. If no level compares lower, as with NaN samples,
    // `best_start` still names a valid window and the loud branch cuts.
    float best = std::numeric_limits<float>::infinity();
    std::size_t best_start = p + kSearchFrom;
    for (std::size_t w = p + kSearchFrom; w + kWindow <= last_end; w += kStep) {
      const float rms = window_rms(audio.data() + w);
      if (rms < best) {
        best = rms;
        best_start = w;
      }
    }
    const std::size_t candidate = best_start + kWindow / 2;
    std::size_t cut = candidate;
    if (best <= kSilenceRms) {
      VL_DEBUG(kSegmentSplitTarget, "Splitting at silence boundary: sample {} (RMS={:.4f})", candidate, best);
    } else {
      // The clamp matters just over the limit, where a late window plus 1 s would pass the end;
      // `p` then equals `length` and the loop ends without an empty piece.
      cut = std::min(candidate + kLoudCutDelay, length);
    }
    cuts.push_back({p, cut, time_at(p), time_at(cut)});
    p = cut;
  }
  return cuts;
}

std::vector<SpeechSegment> split_segment_at_silence(const SpeechSegment& segment) {
  if (segment.samples.size() <= kMaxUnsplitSegmentSamples) return {segment};
  std::vector<SpeechSegment> pieces;
  for (const SegmentCut& cut : silence_cuts(segment.samples, segment.start_ms, segment.end_ms)) {
    SpeechSegment piece;
    piece.samples.assign(segment.samples.begin() + static_cast<std::ptrdiff_t>(cut.from),
                         segment.samples.begin() + static_cast<std::ptrdiff_t>(cut.to));
    piece.start_ms = cut.start_ms;
    piece.end_ms = cut.end_ms;
    piece.confidence = segment.confidence;
    // Cut offsets count from the segment's own audio, so its start is added to place the piece.
    piece.first_sample = segment.first_sample + cut.from;
    piece.end_sample = segment.first_sample + cut.to;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace velmora::audio
