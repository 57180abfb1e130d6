// The voice-activity detector: mono audio in, speech segments out.
//
// Input at any rate is brought to 16 kHz, cut into 480-sample frames (30 ms) and run
// through the Silero VAD model; the per-frame probabilities become segments (see
// SpeechDetector). Audio of one call is joined with earlier calls, so a segment may span
// many calls; it is returned by the call in which it ends. Log target
// "app_lib::audio::vad". One owner, one thread at a time; no internal locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/speech_segment.h"
#include "audio/vad/frame_classifier.h"
#include "audio/vad/speech_detector.h"

namespace velmora::audio::vad {

class VadProcessor {
 public:
  // A detector for audio at `input_rate` Hz that ends speech after more than
  // `redemption_ms` of silence (400 for live recordings, 2000 for whole files). Loads
  // the embedded model from memory (full graph optimisation, 4 intra-op threads, no
  // spinning). Error: "Failed to create VAD session: <cause>".
  static std::expected<VadProcessor, std::string> create(std::uint32_t input_rate, std::uint32_t redemption_ms);
  // The same with a classifier of the caller's in place of the model.
  static std::expected<VadProcessor, std::string> create(std::uint32_t input_rate, std::uint32_t redemption_ms,
                                                         std::unique_ptr<FrameClassifier> classifier);
  // A detector for a recording at 16 kHz that its caller holds whole: the segments only
  // say where they lie in it (`first_sample`, `end_sample`) and carry no samples of
  // their own, and no audio is kept meanwhile, so the recording is never held twice.
  static std::expected<VadProcessor, std::string> create_placing(std::uint32_t redemption_ms,
                                                                 std::unique_ptr<FrameClassifier> classifier);

  // Feeds samples at the input rate. Answers the segments finished by the whole frames
  // now available, oldest first. On a model failure the answer is that error
  // ("VAD processing failed: <cause>"): frames before it stay processed, the samples
  // after the failed frame stay pending, and segments finished in this call stay queued
  // for the next call.
  std::expected<std::vector<SpeechSegment>, std::string> process(std::span<const float> samples);

  // Runs exactly one 480-sample frame at 16 kHz; finished segments go to the queue.
  std::expected<void, std::string> process_frame(std::span<const float> frame);

  // Ends the stream: pads what is pending to one frame with zeros and runs it, then
  // force-ends an open speech (confidence 0.8), and answers every queued segment,
  // oldest first. The processor is meant to be dropped afterwards.
  std::expected<std::vector<SpeechSegment>, std::string> flush();

  bool in_speech() const { return in_speech_; }
  std::size_t pending_samples() const { return pending_.size(); }
  std::size_t queued_segments() const { return segments_.size(); }
  std::uint64_t total_samples() const { return total_samples_; }
  std::uint32_t input_rate() const { return input_rate_; }
  // Audio history the detector keeps, in samples.
  std::size_t held_samples() const { return detector_.held_samples(); }

 private:
  VadProcessor(SpeechDetector detector, std::uint32_t input_rate, bool keep_audio);
  static std::expected<VadProcessor, std::string> make(std::uint32_t input_rate, std::uint32_t redemption_ms,
                                                       std::unique_ptr<FrameClassifier> classifier, bool keep_audio);
  void handle(std::vector<Transition>& transitions);
  std::vector<SpeechSegment> take_queued();
  // Samples of the open speech so far (those of the speech buffer).
  std::size_t open_speech_samples() const;

  SpeechDetector detector_;
  bool keep_audio_ = true;
  std::vector<float> pending_;
  std::deque<SpeechSegment> segments_;
  // The frames of the open speech, from the one that reported its start; without kept
  // audio only where they begin.
  std::vector<float> speech_buffer_;
  std::uint64_t speech_buffer_start_ = 0;
  std::uint64_t input_samples_ = 0;    // at 16 kHz, given to `process` (the final padding not counted)
  std::vector<float> resampled_;       // reused for input that is not at 16 kHz
  std::vector<Transition> transitions_;  // reused per frame
  std::uint64_t total_samples_ = 0;
  std::uint64_t speech_start_sample_ = 0;
  std::uint32_t input_rate_ = kVadSampleRate;
  bool in_speech_ = false;
  bool speech_logged_ = false;
};

// Brings mono samples at `input_rate` to 16 kHz the detector's way: a centred 5-sample
// moving average, then linear interpolation at input_rate / 16000 steps
// (⌊n ÷ ratio⌋ samples out). At 48 kHz this keeps every third smoothed sample.
void downsample_to_vad_rate(std::span<const float> samples, std::uint32_t input_rate, std::vector<float>& out);

}  // namespace velmora::audio::vad
