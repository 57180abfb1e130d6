// The segmentation state machine of the voice-activity detector: frame probabilities in,
// speech starts and ends out, with the audio of each finished speech.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/vad/frame_classifier.h"

namespace velmora::audio::vad {

// Fixed settings of every detector; only the redemption time varies (400 ms live,
// 2,000 ms for whole files).
struct SpeechSegmenterConfig {
  float positive_speech_threshold = 0.5f;   // p above it opens a candidate
  float negative_speech_threshold = 0.35f;  // p below it is silence
  std::uint64_t min_speech_ms = 250;
  std::uint64_t pre_speech_pad_ms = 300;
  std::uint64_t post_speech_pad_ms = 400;
  std::uint64_t redemption_ms = 400;
  // Whether a speech end carries a copy of its samples. Without, the detector keeps no
  // audio history at all and a speech end only says where its samples lie in the input
  // (for a recording that the caller holds whole).
  bool keep_audio = true;
};

// A speech start (time with the pre-speech pad) or a speech end (start, end with the
// post-speech pad, and the 16 kHz samples between them: where they lie in the input, and
// a copy of them when the detector keeps its audio).
struct Transition {
  enum class Kind { SpeechStart, SpeechEnd };
  Kind kind = Kind::SpeechStart;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::vector<float> samples;
  std::uint64_t first_sample = 0;  // speech end: the samples are the input's [first_sample, end_sample)
  std::uint64_t end_sample = 0;
};

class SpeechDetector {
 public:
  SpeechDetector(std::unique_ptr<FrameClassifier> classifier, SpeechSegmenterConfig config);

  // Takes one 480-sample frame into the audio history and examines every whole frame
  // not yet examined (ordinarily just this one), appending transitions to `out`.
  // When the classifier fails the result is "VAD processing failed: <cause>"; frames
  // examined before it keep their transitions in `out`, and the failed frame is examined
  // again by the next call.
  std::expected<void, std::string> process(std::span<const float> frame, std::vector<Transition>& out);

  // Samples of audio history currently kept (it stays small during silence).
  std::size_t held_samples() const { return held_.size() - head_; }

 private:
  void remove_front(std::uint64_t count);

  std::unique_ptr<FrameClassifier> classifier_;
  SpeechSegmenterConfig config_;
  // Audio history: logical sample s of the input is held_[head_ + s - deleted_].
  std::vector<float> held_;
  std::size_t head_ = 0;
  std::uint64_t processed_ = 0;
  std::uint64_t deleted_ = 0;
  std::uint64_t silent_samples_ = 0;
  std::uint64_t candidate_start_ms_ = 0;
  std::optional<std::uint64_t> speech_time_ms_;  // none while silent
  bool speech_confirmed_ = false;
  std::optional<std::uint64_t> speech_start_ms_;
};

}  // namespace velmora::audio::vad
