#include "audio/ffmpeg/encode.h"

#include <bit>
#include <cstddef>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "audio/ffmpeg/process.h"
#include "core/log.h"

namespace velmora::audio {
namespace {
constexpr const char* kTarget = "app_lib::audio::encode";
static_assert(std::endian::native == std::endian::little, "samples are handed to the encoder as f32le");
}  // namespace

std::vector<std::string> encode_arguments(std::uint32_t sample_rate, const std::filesystem::path& output) {
  return {"-f",  "f32le", "-ar",  std::to_string(sample_rate), "-ac",        "1",       "-i",
          "pipe:0", "-c:a", "aac", "-b:a", "192k", "-profile:a", "aac_low", "-movflags",
          "+faststart", "-f", "mp4", output.string()};
}

std::expected<void, std::string> encode_to_mp4(std::span<const float> samples, std::uint32_t sample_rate,
                                               const std::filesystem::path& output,
                                               const ffmpeg::FfmpegFinder& finder, std::stop_token stop) {
  VL_DEBUG(kTarget, "Starting FFmpeg process for {} bytes of audio data", samples.size() * sizeof(float));
  if (samples.empty()) return std::unexpected(std::string("No audio data provided for encoding"));

  auto program = finder ? finder() : std::nullopt;
  if (!program) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to save recordings."));
  VL_DEBUG(kTarget, "Using FFmpeg at: {}", program->string());

  ffmpeg::ProcessRequest request;
  request.program = *program;
  request.args = encode_arguments(sample_rate, output);
  request.input = std::as_bytes(samples);
  request.stop = stop;
  VL_DEBUG(kTarget, "FFmpeg command: {} {}", program->string(), fmt::join(request.args, " "));

  auto result = ffmpeg::run_process(request);
  if (!result) {
    using Kind = ffmpeg::ProcessError::Kind;
    switch (result.error().kind) {
      case Kind::Spawn: return std::unexpected("Failed to spawn FFmpeg process: " + result.error().message);
      case Kind::Cancelled: return std::unexpected(std::string("FFmpeg process cancelled"));
      case Kind::Write:
      case Kind::Wait: return std::unexpected(result.error().message);
    }
  }
  VL_DEBUG(kTarget, "FFmpeg process spawned");
  VL_DEBUG(kTarget, "Dropping stdin");
  VL_DEBUG(kTarget, "Waiting for FFmpeg process to exit");
  auto status = result->status.describe();
  auto out = ffmpeg::lossy_utf8(result->out);
  auto err = ffmpeg::lossy_utf8(result->err);
  VL_DEBUG(kTarget, "FFmpeg process exited with status: {}", status);
  VL_DEBUG(kTarget, "FFmpeg stdout: {}", out);
  VL_DEBUG(kTarget, "FFmpeg stderr: {}", err);
  if (!result->status.success()) {
    VL_ERROR(kTarget, "FFmpeg process failed with status: {}", status);
    VL_ERROR(kTarget, "FFmpeg stderr: {}", err);
    return std::unexpected("FFmpeg process failed with status: " + status);
  }
  return {};
}

}  // namespace velmora::audio
