/*
 * Brings a mono stream towards a target loudness and limits its peaks. Each input sample goes
 * unscaled into a batch for the meter and, multiplied by the current gain, into a delay ring that
 * gives the output. A full batch updates the meter and then the gain, which applies from the
 * sample that completed the batch. The batch holds raw input, so the gain does not feed back into
 * its own measurement.
 */
#include "audio/capture/loudness_normalizer.h"

#include <ebur128.h>

#include <cmath>

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kLoudnessNormalizerTarget = "app_lib::audio::stream";

const char* meter_error_text(int code) {
  switch (code) {
    case EBUR128_ERROR_NOMEM:
      return "out of memory";
    case EBUR128_ERROR_INVALID_MODE:
      return "invalid mode";
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX:
      return "invalid channel index";
    case EBUR128_ERROR_NO_CHANGE:
      return "no change";
    default:
      return "unknown meter error";
  }
}

}  // namespace

void LoudnessNormalizer::MeterDeleter::operator()(ebur128_state* st) const { ebur128_destroy(&st); }

std::expected<LoudnessNormalizer, std::string> LoudnessNormalizer::create() {
  // The histogram mode keeps the gated-block energies in fixed bins, so reading the
  // integrated loudness costs the same after minutes and after hours.
  ebur128_state* st = ebur128_init(1, 48'000, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
  if (st == nullptr) return std::unexpected(std::string("Failed to create EBU R128 normalizer: out of memory"));
  return LoudnessNormalizer(std::unique_ptr<ebur128_state, MeterDeleter>(st));
}

LoudnessNormalizer::LoudnessNormalizer(std::unique_ptr<ebur128_state, MeterDeleter> meter)
    : meter_(std::move(meter)) {
  pending_.reserve(kBatch);
  gain_line_.fill(1.0f);
}

double LoudnessNormalizer::integrated_loudness() const {
  double lufs = -HUGE_VAL;
  // A failed query reads like a stream without gated blocks; the finite check in measure_pending
  // rejects both.
  if (ebur128_loudness_global(meter_.get(), &lufs) != EBUR128_SUCCESS) return -HUGE_VAL;
  return lufs;
}

void LoudnessNormalizer::feed_meter(std::span<const float> samples) {
  ebur128_add_frames_float(meter_.get(), samples.data(), samples.size());
}

void LoudnessNormalizer::measure_pending() {
  const int rc = ebur128_add_frames_float(meter_.get(), pending_.data(), pending_.size());
  if (rc != EBUR128_SUCCESS) {
    VL_WARN(kLoudnessNormalizerTarget, "Failed to add frames to EBU R128: {}", meter_error_text(rc));
  } else {
    const double lufs = integrated_loudness();
    // Minus infinity would make the gain infinite, so the previous gain stays, as it does for
    // readings of 0 or above. At -33 LUFS the gain becomes 10^(10/20), about 3.16.
    if (std::isfinite(lufs) && lufs < 0.0) {
      gain_ = std::pow(10.0f, static_cast<float>(kTargetLufs - lufs) / 20.0f);
    }
  }
  // Also cleared after a meter error: process tests for equality with kBatch, so a batch that grew
  // past it would not be measured again.
  pending_.clear();
}

void LoudnessNormalizer::process(std::span<float> block) {
  for (float& sample : block) {
    pending_.push_back(sample);
    if (pending_.size() == kBatch) measure_pending();
    const float y = sample * gain_;
    delay_line_[position_] = y;
    // A scaled sample of 2.0 gets the factor 0.446 and leaves at 0.891.
    gain_line_[position_] = std::fabs(y) > kCeiling ? kCeiling / std::fabs(y) : 1.0f;
    position_ = (position_ + 1) % kLimiterLength;
    // The sample stored 479 steps ago, limited by its own factor.
    sample = delay_line_[position_] * gain_line_[position_];
  }
}

}  // namespace velmora::audio
