#include "audio/vad/speech_detector.h"

#include <algorithm>

namespace velmora::audio::vad {

namespace {
constexpr std::uint64_t kSamplesPerMs = kVadSampleRate / 1000;                 // 16
constexpr std::uint64_t kFrameMs = kFrameSamples / kSamplesPerMs;              // 30
// Compact the history once this many samples at its front are dead.
constexpr std::size_t kCompactAfter = 64 * 1024;
}  // namespace

SpeechDetector::SpeechDetector(std::unique_ptr<FrameClassifier> classifier, SpeechSegmenterConfig config)
    : classifier_(std::move(classifier)), config_(config) {}

void SpeechDetector::remove_front(std::uint64_t count) {
  count = std::min<std::uint64_t>(count, held_samples());
  head_ += count;
  deleted_ += count;
  if (head_ >= kCompactAfter && head_ * 2 >= held_.size()) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

std::expected<void, std::string> SpeechDetector::process(std::span<const float> frame,
                                                         std::vector<Transition>& out) {
  held_.insert(held_.end(), frame.begin(), frame.end());
  while (processed_ + kFrameSamples <= deleted_ + held_samples()) {
    const float* at = held_.data() + head_ + (processed_ - deleted_);
    auto p = classifier_->speech_probability(std::span<const float>(at, kFrameSamples));
    if (!p) return std::unexpected("VAD processing failed: " + p.error());
    const float prob = *p;
    const bool silent = prob < config_.negative_speech_threshold;

    if (silent) silent_samples_ += kFrameSamples;
    else silent_samples_ = 0;

    if (!speech_time_ms_) {
      if (prob > config_.positive_speech_threshold) {
        const std::uint64_t now_ms = processed_ / kSamplesPerMs;  // start of this frame
        candidate_start_ms_ = now_ms >= config_.pre_speech_pad_ms ? now_ms - config_.pre_speech_pad_ms : 0;
        speech_time_ms_ = 0;
        speech_confirmed_ = false;
      }
    } else {
      *speech_time_ms_ += kFrameMs;
      bool examine_end = true;
      if (!speech_confirmed_) {
        if (*speech_time_ms_ > config_.min_speech_ms) {
          speech_confirmed_ = true;
          speech_start_ms_ = candidate_start_ms_;
          out.push_back({Transition::Kind::SpeechStart, candidate_start_ms_, 0, {}, 0, 0});
        } else {
          if (silent) speech_time_ms_.reset();
          examine_end = false;
        }
      }
      if (examine_end && silent && silent_samples_ > config_.redemption_ms * kSamplesPerMs) {
        const std::uint64_t silence_start_ms = (processed_ + kFrameSamples - silent_samples_) / kSamplesPerMs;
        const std::uint64_t end_ms = silence_start_ms + config_.post_speech_pad_ms;
        const std::uint64_t start_ms = speech_start_ms_.value_or(candidate_start_ms_);
        // The samples [start, end) as far as the input reaches (a redemption time
        // shorter than the post-speech pad could put the end beyond it) and, when the
        // audio is kept, as far back as the history does.
        const std::uint64_t available_end = deleted_ + held_samples();
        const std::uint64_t oldest = config_.keep_audio ? deleted_ : 0;
        const std::uint64_t from = std::clamp(start_ms * kSamplesPerMs, oldest, available_end);
        const std::uint64_t to = std::clamp(end_ms * kSamplesPerMs, from, available_end);
        Transition end{Transition::Kind::SpeechEnd, start_ms, end_ms, {}, from, to};
        if (config_.keep_audio) {
          const float* base = held_.data() + head_;
          end.samples.assign(base + (from - deleted_), base + (to - deleted_));
        }
        out.push_back(std::move(end));
        // Everything up to and including the first sample of the silence goes; the
        // post-speech pad stays.
        const std::uint64_t cut = silence_start_ms * kSamplesPerMs + 1;
        if (cut > deleted_) remove_front(cut - deleted_);
        speech_start_ms_.reset();
        speech_time_ms_.reset();
      }
    }
    processed_ += kFrameSamples;

    // Without kept audio only the frames not yet examined are held.
    if (!config_.keep_audio) {
      remove_front(processed_ - deleted_);
      continue;
    }
    // With no candidate open, a later segment reaches back at most the pre-speech pad
    // before the next frame; older audio is dropped so that silence costs no memory.
    if (!speech_time_ms_) {
      const std::uint64_t pad = config_.pre_speech_pad_ms * kSamplesPerMs;
      const std::uint64_t keep_from = processed_ > pad ? processed_ - pad : 0;
      if (keep_from > deleted_) remove_front(keep_from - deleted_);
    }
  }
  return {};
}

}  // namespace velmora::audio::vad
