// Cutting over-long speech segments of a whole-file transcription into pieces the speech
// engine takes well (about 25 seconds at most), preferably at a quiet moment.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "audio/speech_segment.h"

namespace velmora::audio {

// Segments of at most this many samples (25 s at 16 kHz) are never split.
inline constexpr std::size_t kMaxUnsplitSegmentSamples = 400'000;

// Splits a 16 kHz segment longer than 25 s. From each piece's start it looks for the
// quietest 100 ms window (1,600 samples, in 10 ms steps) that starts 22 s in and ends by
// 28 s (and 0.1 s before the segment's end); the earliest of equally quiet windows wins.
// A window with an RMS level of at most 0.02 is cut in its middle; otherwise the cut
// goes 1 s after that middle (not past the end). A rest of at most 25 s is the last
// piece and ends at the segment's own end time. Pieces cover every sample once, in order,
// with times interpolated between the segment's start and end, and keep its confidence.
std::vector<SpeechSegment> split_segment_at_silence(const SpeechSegment& segment);

// One piece of such a split: samples [from, to) of the segment's audio, and its times.
struct SegmentCut {
  std::size_t from = 0;
  std::size_t to = 0;
  double start_ms = 0.0;
  double end_ms = 0.0;
};

// Where `split_segment_at_silence` cuts a segment whose 16 kHz audio is `audio` and
// whose times are `start_ms` to `end_ms`, without copying anything: one cut covering it
// all for at most 25 s.
std::vector<SegmentCut> silence_cuts(std::span<const float> audio, double start_ms, double end_ms);

}  // namespace velmora::audio
