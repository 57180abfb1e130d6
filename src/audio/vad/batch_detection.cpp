/*
 * Finds the speech in a complete recording by feeding it through one VadProcessor and gathering
 * the segments it returns. The public functions differ in how that processor is built:
 * detect_speech_segments yields segments with their audio, place_speech_segments yields positions
 * only and also takes a stop token. Both hand over to run_detection, which calls process on the
 * samples in order and then flush once, since speech still open at the end comes out only there.
 * An error or a cancellation returns the message alone, and the segments gathered so far are
 * dropped.
 */
#include "audio/vad/batch_detection.h"

#include <chrono>

#include <fmt/format.h>

#include "audio/vad/vad_processor.h"
#include "core/log.h"

namespace velmora::audio::vad {

namespace {

constexpr const char* kBatchDetectionLogTarget = "app_lib::audio::vad";
constexpr std::uint32_t kProgressStepPercent = 5;

// Picks the unit by size: 1.5 seconds gives "1.500s", a quarter of a second gives "250.000ms".
std::string describe(std::chrono::steady_clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  if (seconds >= 1.0) return fmt::format("{:.3f}s", seconds);
  return fmt::format("{:.3f}ms", seconds * 1000.0);
}

void append(std::vector<SpeechSegment>& to, std::vector<SpeechSegment>&& from) {
  for (auto& s : from) to.push_back(std::move(s));
}

// Runs the whole recording through `processor`: in one pass up to a minute, else in
// pieces with progress reports and a look at `stop` after each.
std::expected<std::vector<SpeechSegment>, std::string> run_detection(VadProcessor& processor,
                                                                     std::span<const float> samples,
                                                                     const SpeechDetectionProgress& progress,
                                                                     const std::stop_token& stop) {
  const std::size_t n = samples.size();
  std::vector<SpeechSegment> result;
  // The limit itself still counts as short, and so does an empty recording, so n is never zero
  // where the percentage divides by it.
  if (n <= kSinglePassLimitSamples) {
    auto found = processor.process(samples);
    if (!found) return std::unexpected(found.error());
    append(result, std::move(*found));
    auto rest = processor.flush();
    if (!rest) return std::unexpected(rest.error());
    append(result, std::move(*rest));
    return result;
  }

  VL_INFO(kBatchDetectionLogTarget, "VAD: Processing large file ({} samples = {:.1f}s), will log progress...", n,
          static_cast<double>(n) / kVadSampleRate);
  // Rounds up so that a remainder gets a piece of its own: 960,001 samples make 7 pieces, the last
  // one holding a single sample.
  const std::size_t pieces = (n + kBatchPieceSamples - 1) / kBatchPieceSamples;
  std::uint32_t last_reported = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t offset = i * kBatchPieceSamples;
    const auto piece = samples.subspan(offset, std::min(kBatchPieceSamples, n - offset));
    const auto started = std::chrono::steady_clock::now();
    auto found = processor.process(piece);
    if (!found) return std::unexpected(found.error());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    VL_DEBUG(kBatchDetectionLogTarget, "VAD: Chunk {}/{} processed in {}, found {} segments", i + 1, pieces, describe(elapsed),
             found->size());
    if (elapsed >= std::chrono::seconds(2)) {
      VL_WARN(kBatchDetectionLogTarget, "VAD: Chunk {} took {} - possible performance issue", i + 1, describe(elapsed));
    }
    append(result, std::move(*found));

    const std::size_t done = offset + piece.size();
    // The product is formed before the division, because done / n in whole numbers would be 0
    // until the last piece.
    const auto percent = static_cast<std::uint32_t>(done * 100 / n);
    // The step counts from the last reported value, not from multiples of five. With 10,000,000
    // samples a piece is 1.6 percent, so the fourth piece gives the first report at 6 and the
    // seventh the next at 11.
    if (percent >= last_reported + kProgressStepPercent) {
      VL_DEBUG(kBatchDetectionLogTarget, "VAD: Progress {}% ({} segments found so far)", percent, result.size());
      last_reported = percent;
      // An empty function is skipped and counts as consent to go on.
      if (progress && !progress(percent, result.size())) {
        VL_INFO(kBatchDetectionLogTarget, "VAD: Cancelled by callback at {}%", percent);
        return std::unexpected(std::string("VAD processing cancelled"));
      }
    }
    // This is also checked after the last piece, so a stop requested by then discards a detection
    // that lacks only its flush.
    if (stop.stop_requested()) {
      VL_INFO(kBatchDetectionLogTarget, "VAD: Cancelled at {}%", percent);
      return std::unexpected(std::string("VAD processing cancelled"));
    }
  }
  auto rest = processor.flush();
  if (!rest) return std::unexpected(rest.error());
  append(result, std::move(*rest));
  VL_INFO(kBatchDetectionLogTarget, "VAD: Complete! Found {} speech segments", result.size());
  return result;
}

}  // namespace

std::expected<std::vector<SpeechSegment>, std::string> detect_speech_segments(std::span<const float> samples,
                                                                              std::uint32_t redemption_ms,
                                                                              const SpeechDetectionProgress& progress) {
  // The null classifier makes VadProcessor load the embedded model.
  return detect_speech_segments(samples, redemption_ms, progress, nullptr);
}

std::expected<std::vector<SpeechSegment>, std::string> detect_speech_segments(
    std::span<const float> samples, std::uint32_t redemption_ms, const SpeechDetectionProgress& progress,
    std::unique_ptr<FrameClassifier> classifier) {
  auto processor = VadProcessor::create(kVadSampleRate, redemption_ms, std::move(classifier));
  if (!processor) return std::unexpected(processor.error());
  // The empty braces make a stop token without a stop source, which never reports a request, so
  // only `progress` can cancel here.
  return run_detection(*processor, samples, progress, {});
}

std::expected<std::vector<SpeechSegment>, std::string> place_speech_segments(
    std::span<const float> samples, std::uint32_t redemption_ms, const SpeechDetectionProgress& progress,
    std::unique_ptr<FrameClassifier> classifier, std::stop_token stop) {
  auto processor = VadProcessor::create_placing(redemption_ms, std::move(classifier));
  if (!processor) return std::unexpected(processor.error());
  return run_detection(*processor, samples, progress, stop);
}

}  // namespace velmora::audio::vad
