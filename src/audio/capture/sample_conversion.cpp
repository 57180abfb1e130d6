/*
 * Turns a block of integer or float samples into floats by picking a divisor or factor from the
 * block's format. The output vector is resized to the block, so a caller can reuse it between
 * calls.
 */
#include "audio/capture/sample_conversion.h"

#include <cstdint>

#include <fmt/format.h>

namespace velmora::audio {
namespace {

using platform::SampleFormat;

template <class T>
void scale(const platform::SampleBlock& block, std::vector<float>& out, float factor) {
  auto samples = block.as<T>();
  out.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) * factor;
}

// Dividing makes the largest positive value exactly 1.0, while the most negative one lands just
// below -1: -128 / 127 is about -1.008.
template <class T>
void divide(const platform::SampleBlock& block, std::vector<float>& out, float divisor) {
  auto samples = block.as<T>();
  out.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / divisor;
}

}  // namespace

bool is_capture_format(SampleFormat format) {
  return format == SampleFormat::I8 || format == SampleFormat::I16 || format == SampleFormat::I32 ||
         format == SampleFormat::F32;
}

std::expected<void, std::string> convert_to_f32(const platform::SampleBlock& block, std::vector<float>& out) {
  switch (block.format) {
    case SampleFormat::F32: {
      auto samples = block.as<float>();
      out.assign(samples.begin(), samples.end());
      return {};
    }
    case SampleFormat::I8: divide<std::int8_t>(block, out, 127.0f); return {};
    case SampleFormat::I16: divide<std::int16_t>(block, out, 32767.0f); return {};
    // The factor is a power of two, so only the cast to float rounds; the lowest value gives
    // exactly -1.0.
    case SampleFormat::I32: scale<std::int32_t>(block, out, 1.0f / 2147483648.0f); return {};
    default: break;
  }
  // Reached before anything is written, so the output keeps its old content.
  return std::unexpected(fmt::format("Unsupported sample format: {}", platform::to_string(block.format)));
}

}  // namespace velmora::audio
