// Speech detection over a whole recording (import and retranscription).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/speech_segment.h"
#include "audio/vad/frame_classifier.h"

namespace velmora::audio::vad {

// Called with the whole percentage done (0..100) and the number of segments found so
// far; answers true to go on, false to cancel.
using SpeechDetectionProgress = std::function<bool(std::uint32_t percent, std::size_t segments_found)>;

// Recordings up to this many samples (60 s at 16 kHz) are done in one pass, without
// progress reports; longer ones in pieces of kBatchPieceSamples (10 s).
inline constexpr std::size_t kSinglePassLimitSamples = 960'000;
inline constexpr std::size_t kBatchPieceSamples = 160'000;

// Finds the speech segments of a complete recording: mono samples at 16 kHz, a fresh
// detector with `redemption_ms` (callers pass 2000). Long recordings report progress
// each time at least 5 more percent are done; a `progress` answer of false ends the run
// with "VAD processing cancelled". Errors: "Failed to create VAD session: <cause>" and
// the detector's own error. Blocking: run it on the blocking pool.
std::expected<std::vector<SpeechSegment>, std::string> detect_speech_segments(
    std::span<const float> samples, std::uint32_t redemption_ms, const SpeechDetectionProgress& progress);

// The same with a classifier of the caller's in place of the embedded model.
std::expected<std::vector<SpeechSegment>, std::string> detect_speech_segments(
    std::span<const float> samples, std::uint32_t redemption_ms, const SpeechDetectionProgress& progress,
    std::unique_ptr<FrameClassifier> classifier);

// The same segments placed in `samples` without copies of their audio: each one's
// `samples` stays empty and `first_sample` / `end_sample` say where it lies (a segment
// force-ended at the end stops where `samples` does). The detection holds no audio of its
// own, so the recording is the only copy. `stop` ends it within a piece (10 s of audio)
// with "VAD processing cancelled", as a `progress` answer of false does. `classifier`:
// null for the embedded model.
std::expected<std::vector<SpeechSegment>, std::string> place_speech_segments(
    std::span<const float> samples, std::uint32_t redemption_ms, const SpeechDetectionProgress& progress,
    std::unique_ptr<FrameClassifier> classifier, std::stop_token stop = {});

}  // namespace velmora::audio::vad
