/*
 * Turns a stream of audio at some input rate into finished speech segments. process brings the
 * samples to 16 kHz, cuts them into 480-sample frames and keeps the remainder in pending_ for the
 * next call. Each frame passes through process_frame to the detector, whose transitions handle
 * turns into segments on the queue segments_, which process and flush empty for the caller. flush
 * belongs after the last input: it completes the final frame with zeros and closes speech that is
 * still open. When audio is not kept, segments carry only positions in the 16 kHz input.
 */
#include "audio/vad/vad_processor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/log.h"

namespace velmora::audio::vad {

namespace {
constexpr const char* kVadProcessorLogTarget = "app_lib::audio::vad";
// In samples at 16 kHz, this is 62.5 seconds of open speech; passing it only causes a warning.
constexpr std::size_t kLargeSpeechBuffer = 1'000'000;
constexpr std::size_t kPendingCapacity = 960;
}  // namespace

// Smooths the input, then reads it at evenly spaced points by linear interpolation. `out` is
// replaced, not extended, and is cleared first, so `s` must not view it.
void downsample_to_vad_rate(std::span<const float> s, std::uint32_t input_rate, std::vector<float>& out) {
  out.clear();
  const std::size_t n = s.size();
  // Both zeros must leave here: n - 1 below would wrap around for an empty input, and a rate of 0
  // would make the ratio a zero divisor.
  if (n == 0 || input_rate == 0) return;
  const double ratio = static_cast<double>(input_rate) / kVadSampleRate;
  // Rounded down: at 48,000 Hz the ratio is 3, so 1,440 samples give 480 and 1,000 give 333.
  const auto out_len = static_cast<std::size_t>(std::floor(static_cast<double>(n) / ratio));

  // Centred moving average over five samples; at the edges over those that exist.
  std::vector<float> smooth(n);
  for (std::size_t j = 0; j < n; ++j) {
    // The window shrinks at the ends, and the divisor with it: for j = 0 it covers samples 0 to 2
    // and divides by 3.
    const std::size_t lo = j >= 2 ? j - 2 : 0;
    const std::size_t hi = std::min(n - 1, j + 2);
    float sum = 0.0f;
    for (std::size_t k = lo; k <= hi; ++k) sum += s[k];
    smooth[j] = sum / static_cast<float>(hi - lo + 1);
  }

  out.reserve(out_len);
  for (std::size_t k = 0; k < out_len; ++k) {
    // The read position in input samples. At 24,000 Hz the ratio is 1.5, so k = 1 reads at 1.5,
    // halfway between smooth[1] and smooth[2].
    const double p = static_cast<double>(k) * ratio;
    const auto i = static_cast<std::size_t>(std::floor(p));
    if (i + 1 < n) {
      const auto frac = static_cast<float>(p - static_cast<double>(i));
      out.push_back(smooth[i] + frac * (smooth[i + 1] - smooth[i]));
    } else if (i < n) {
      // The last input sample has no right neighbour and is used as it is. This happens for
      // instance at 8,000 Hz, where the ratio is 0.5 and the final position is n - 0.5.
      out.push_back(smooth[i]);
    } else {
      break;
    }
  }
}

VadProcessor::VadProcessor(SpeechDetector detector, std::uint32_t input_rate, bool keep_audio)
    : detector_(std::move(detector)), keep_audio_(keep_audio), input_rate_(input_rate) {
  pending_.reserve(kPendingCapacity);
}

// Length of the speech not yet ended. Without kept audio speech_buffer_ stays empty, so the length
// comes from the distance between positions instead.
std::size_t VadProcessor::open_speech_samples() const {
  if (keep_audio_) return speech_buffer_.size();
  return in_speech_ ? static_cast<std::size_t>(total_samples_ - speech_buffer_start_) : 0;
}

std::expected<VadProcessor, std::string> VadProcessor::create(std::uint32_t input_rate, std::uint32_t redemption_ms) {
  return create(input_rate, redemption_ms, nullptr);
}

std::expected<VadProcessor, std::string> VadProcessor::create(std::uint32_t input_rate, std::uint32_t redemption_ms,
                                                              std::unique_ptr<FrameClassifier> classifier) {
  return make(input_rate, redemption_ms, std::move(classifier), true);
}

std::expected<VadProcessor, std::string> VadProcessor::create_placing(std::uint32_t redemption_ms,
                                                                      std::unique_ptr<FrameClassifier> classifier) {
  // The rate is fixed at 16 kHz so that no resampling takes place and the positions reported are
  // indexes into the caller's own samples.
  return make(kVadSampleRate, redemption_ms, std::move(classifier), false);
}

std::expected<VadProcessor, std::string> VadProcessor::make(std::uint32_t input_rate, std::uint32_t redemption_ms,
                                                            std::unique_ptr<FrameClassifier> classifier,
                                                            bool keep_audio) {
  VL_DEBUG(kVadProcessorLogTarget,
           "Creating VAD session with: sample_rate={}Hz, redemption={}ms, min_speech=250ms, input_rate={}Hz",
           kVadSampleRate, redemption_ms, input_rate);
  // Rejected here because downsample_to_vad_rate returns nothing for a rate of 0, and the
  // processor would then silently find no speech.
  if (input_rate == 0) return std::unexpected(std::string("Failed to create VAD session: input sample rate is 0 Hz"));
  if (!classifier) {
    auto model = SileroVadModel::create_embedded();
    if (!model) return std::unexpected("Failed to create VAD session: " + model.error());
    classifier = std::move(*model);
  }
  SpeechSegmenterConfig config;
  config.redemption_ms = redemption_ms;
  config.keep_audio = keep_audio;
  VadProcessor processor(SpeechDetector(std::move(classifier), config), input_rate, keep_audio);
  VL_INFO(kVadProcessorLogTarget, "VAD processor created: input={}Hz, vad={}Hz, chunk_size={} samples", input_rate,
          kVadSampleRate, kFrameSamples);
  return processor;
}

// Moves the queued segments out in the order they were finished and leaves the queue empty.
std::vector<SpeechSegment> VadProcessor::take_queued() {
  std::vector<SpeechSegment> out;
  out.reserve(segments_.size());
  while (!segments_.empty()) {
    out.push_back(std::move(segments_.front()));
    segments_.pop_front();
  }
  return out;
}

std::expected<std::vector<SpeechSegment>, std::string> VadProcessor::process(std::span<const float> samples) {
  std::span<const float> in = samples;
  if (input_rate_ != kVadSampleRate) {
    downsample_to_vad_rate(samples, input_rate_, resampled_);
    VL_DEBUG(kVadProcessorLogTarget, "Resampled from {} samples ({}Hz) to {} samples (16kHz) with anti-aliasing", samples.size(),
             input_rate_, resampled_.size());
    in = resampled_;
  }
  // Counted after resampling and without the zeros flush adds, so flush can tell where the real
  // input ends.
  input_samples_ += in.size();

  // Frames come straight from the input when nothing is pending, else from the pending
  // samples with the input appended (after a failure those may be more than a frame).
  const bool from_pending = !pending_.empty();
  if (from_pending) pending_.insert(pending_.end(), in.begin(), in.end());
  const std::span<const float> src = from_pending ? std::span<const float>(pending_) : in;
  // Stores what follows `pos` for the next call: with 100 samples pending and 1,000 new ones, two
  // frames use 960 and 140 remain. In the pending case `src` views pending_, so the erase
  // invalidates it and `src` must not be read afterwards.
  auto keep_rest = [&](std::size_t pos) {
    if (from_pending) pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    else pending_.assign(src.begin() + static_cast<std::ptrdiff_t>(pos), src.end());
  };

  std::vector<SpeechSegment> result;
  std::size_t pos = 0;
  while (src.size() - pos >= kFrameSamples) {
    auto frame = src.subspan(pos, kFrameSamples);
    // Advanced before the call, so a failed frame counts as handed over. The detector already has
    // it in its history and examines it again by itself; passing it twice would duplicate the
    // audio there.
    pos += kFrameSamples;
    if (auto r = process_frame(frame); !r) {
      keep_rest(pos);
      // Segments finished earlier in the failed call go back to the front of the queue,
      // so the next call hands them out instead of losing them.
      segments_.insert(segments_.begin(), std::make_move_iterator(result.begin()),
                       std::make_move_iterator(result.end()));
      return std::unexpected(r.error());
    }
    if (!segments_.empty()) {
      for (auto& s : take_queued()) result.push_back(std::move(s));
    }
  }
  keep_rest(pos);
  return result;
}

// Passes one frame to the detector and applies the transitions before storing the frame. That
// order matters: a start empties speech_buffer_ and this frame then becomes its first content,
// while the frame that brings an end is not added to it.
std::expected<void, std::string> VadProcessor::process_frame(std::span<const float> frame) {
  // Only where the audio is kept is it memory that grows.
  if (keep_audio_ && speech_buffer_.size() > kLargeSpeechBuffer) {
    VL_WARN(kVadProcessorLogTarget, "VAD: Accumulated speech buffer is large: {} samples ({:.1f}s) - possible memory issue",
            speech_buffer_.size(), static_cast<double>(speech_buffer_.size()) / kVadSampleRate);
  }
  // The detector appends to this vector, so old transitions left in it would be handled twice.
  transitions_.clear();
  auto examined = detector_.process(frame, transitions_);
  // Transitions of frames examined before a failure still count.
  handle(transitions_);
  if (!examined) return examined;
  if (in_speech_ && keep_audio_) speech_buffer_.insert(speech_buffer_.end(), frame.begin(), frame.end());
  total_samples_ += kFrameSamples;
  return {};
}

// Applies starts and ends in order. A start opens speech and resets the buffer; an end builds a
// segment, queues it unless it is empty, and closes the speech.
void VadProcessor::handle(std::vector<Transition>& transitions) {
  if (transitions.empty()) return;
  VL_DEBUG(kVadProcessorLogTarget, "VAD transitions at sample {}: {} transitions", total_samples_, transitions.size());
  for (auto& t : transitions) {
    if (t.kind == Transition::Kind::SpeechStart) {
      if (!speech_logged_) {
        VL_DEBUG(kVadProcessorLogTarget, "VAD: Speech started at {}ms", t.start_ms);
        speech_logged_ = true;
      }
      in_speech_ = true;
      // Milliseconds to samples, 16 per millisecond: a start at 300 ms is sample 4,800. It
      // includes the detector's pre-speech pad and gives flush the start time of a forced end.
      speech_start_sample_ = t.start_ms * (kVadSampleRate / 1000);
      speech_buffer_.clear();
      // total_samples_ has not yet been advanced for the current frame, so this is the position of
      // that frame's first sample.
      speech_buffer_start_ = total_samples_;
      continue;
    }
    if (speech_logged_) {
      VL_DEBUG(kVadProcessorLogTarget, "VAD: Speech ended at {}ms (duration: {}ms)", t.end_ms, t.end_ms - t.start_ms);
      speech_logged_ = false;
    }
    SpeechSegment segment{.samples = std::move(t.samples),
                          .start_ms = static_cast<double>(t.start_ms),
                          .end_ms = static_cast<double>(t.end_ms),
                          .confidence = 0.9f,
                          .first_sample = static_cast<std::size_t>(t.first_sample),
                          .end_sample = static_cast<std::size_t>(t.end_sample)};
    if (segment.first_sample == segment.end_sample) {
      // The speech end gave none: the speech buffer's.
      segment.first_sample = static_cast<std::size_t>(speech_buffer_start_);
      segment.end_sample = segment.first_sample + open_speech_samples();
      segment.samples = std::move(speech_buffer_);
    }
    in_speech_ = false;
    // Needed on both paths: the buffer still holds its frames if the detector supplied the
    // samples, and is in an unspecified state if it was moved from above.
    speech_buffer_.clear();
    // Taken from the positions rather than from samples.size(), which is 0 for each segment when
    // audio is not kept.
    const std::size_t length = segment.end_sample - segment.first_sample;
    if (length == 0) continue;
    VL_INFO(kVadProcessorLogTarget, "VAD: Completed speech segment: {}ms duration, {} samples", t.end_ms - t.start_ms,
            length);
    segments_.push_back(std::move(segment));
  }
}

// Ends the stream: processes what is pending, closes open speech without waiting for the
// redemption silence, and returns whatever is queued, including segments a failed process call put
// back.
std::expected<std::vector<SpeechSegment>, std::string> VadProcessor::flush() {
  VL_DEBUG(kVadProcessorLogTarget,
           "VAD flush: in_speech={}, current_speech_len={}, buffer_len={}, speech_segments_queued={}", in_speech_,
           open_speech_samples(), pending_.size(), segments_.size());
  if (!pending_.empty()) {
    std::vector<float> rest;
    // The swap leaves pending_ empty, so input given after this does not start with samples that
    // were already processed here.
    rest.swap(pending_);
    // Ordinarily less than one frame is pending; after a failed call there may be more.
    std::size_t pos = 0;
    for (; rest.size() - pos >= kFrameSamples; pos += kFrameSamples) {
      if (auto r = process_frame(std::span<const float>(rest).subspan(pos, kFrameSamples)); !r) {
        return std::unexpected(r.error());
      }
    }
    if (pos < rest.size()) {
      std::vector<float> frame(rest.begin() + static_cast<std::ptrdiff_t>(pos), rest.end());
      // The detector examines whole frames only, so 100 leftover samples are followed by 380
      // zeros.
      frame.resize(kFrameSamples, 0.0f);
      if (auto r = process_frame(frame); !r) return std::unexpected(r.error());
    }
  }
  // Speech may also have ended within the frames just processed; then in_speech_ is false and its
  // segment is already queued.
  if (in_speech_ && open_speech_samples() > 0) {
    const double start_ms = static_cast<double>(speech_start_sample_) / kVadSampleRate * 1000.0;
    // Time is counted in whole frames, padding included. If 100,000 samples went through without a
    // failure, 209 frames make 100,320 samples and the end is 6,270 ms, while end_sample below
    // stops at 100,000.
    const double end_ms = static_cast<double>(total_samples_) / kVadSampleRate * 1000.0;
    VL_DEBUG(kVadProcessorLogTarget, "VAD flush: Force-ending speech - start={}ms, end={}ms, duration={}ms, samples={}",
             start_ms, end_ms, end_ms - start_ms, open_speech_samples());
    // The input ends before the zeros that completed its last frame.
    const std::uint64_t end_sample = std::min(total_samples_, std::max(input_samples_, speech_buffer_start_));
    // Placed only: a speech that began in those zeros holds nothing of the input.
    if (keep_audio_ || end_sample > speech_buffer_start_)
      segments_.push_back(SpeechSegment{.samples = std::move(speech_buffer_),
                                        .start_ms = start_ms,
                                        .end_ms = end_ms,
                                        .confidence = 0.8f,
                                        .first_sample = static_cast<std::size_t>(speech_buffer_start_),
                                        .end_sample = static_cast<std::size_t>(end_sample)});
    // Done even when no segment was queued, so that a second flush does not end the same speech
    // again.
    speech_buffer_.clear();
    in_speech_ = false;
  }
  return take_queued();
}

}  // namespace velmora::audio::vad
