/*
 * Feeds raw mono samples to an ffmpeg child process through its standard input and lets that
 * process write the MP4 file. The refusals for empty samples and for a missing program come first
 * and return directly, because nothing has been started yet. Later failures go through one local
 * function that knows whether the output was there beforehand and cleans up accordingly.
 */
#include "audio/ffmpeg/encode.h"

#include <bit>
#include <cstddef>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/process.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {
constexpr const char* kEncodeTarget = "app_lib::audio::encode";
static_assert(std::endian::native == std::endian::little, "samples are handed to the encoder as f32le");
}  // namespace

std::vector<std::string> encode_arguments(std::uint32_t sample_rate, const std::filesystem::path& output) {
  // Order matters, as ffmpeg applies options to the next file named. Those before "-i" describe
  // the headerless input, which cannot state its own format, rate or channel count; the rest shape
  // the output.
  return {"-f",  "f32le", "-ar",  std::to_string(sample_rate), "-ac",        "1",       "-i",
          "pipe:0", "-c:a", "aac", "-b:a", "192k", "-profile:a", "aac_low", "-movflags",
          "+faststart", "-f", "mp4", output.string()};
}

std::expected<void, std::string> encode_to_mp4(std::span<const float> samples, std::uint32_t sample_rate,
                                               const std::filesystem::path& output,
                                               const ffmpeg::FfmpegFinder& finder, std::stop_token stop) {
  VL_DEBUG(kEncodeTarget, "Starting FFmpeg process for {} bytes of audio data", samples.size() * sizeof(float));
  if (samples.empty()) return std::unexpected(std::string("No audio data provided for encoding"));

  auto program = finder ? finder() : std::nullopt;
  if (!program) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to save recordings."));
  VL_DEBUG(kEncodeTarget, "Using FFmpeg at: {}", program->string());

  // An encoder that fails leaves what it wrote of `output` behind. That broken file would
  // refuse every retry to the same name (no overwrite) and cut a later join short, so it
  // is removed; a file that was there before this run is never touched.
  std::error_code status_ec;
  // Must be taken before the run, which may create the file. A dangling link counts as existing,
  // and so does a path whose status cannot be read: in doubt nothing is deleted.
  const bool output_existed =
      std::filesystem::symlink_status(output, status_ec).type() != std::filesystem::file_type::not_found;
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    if (!output_existed) {
      std::error_code ec;
      std::filesystem::remove(output, ec);
    }
    return std::unexpected(std::move(text));
  };

  core::ProcessRequest request;
  request.program = *program;
  request.args = encode_arguments(sample_rate, output);
  // The bytes go out unconverted, hence the endianness check above; one second at 48000 Hz is
  // 192000 bytes.
  request.input = std::as_bytes(samples);
  request.stop = stop;
  VL_DEBUG(kEncodeTarget, "FFmpeg command: {} {}", program->string(), fmt::join(request.args, " "));

  auto result = core::run_process(request);
  if (!result) {
    using Kind = core::ProcessError::Kind;
    switch (result.error().kind) {
      case Kind::Spawn: return fail("Failed to spawn FFmpeg process: " + result.error().message);
      case Kind::Cancelled: return fail("FFmpeg process cancelled");
      case Kind::Write:
      case Kind::Wait: return fail(result.error().message);
    }
  }
  VL_DEBUG(kEncodeTarget, "FFmpeg process spawned");
  VL_DEBUG(kEncodeTarget, "Dropping stdin");
  VL_DEBUG(kEncodeTarget, "Waiting for FFmpeg process to exit");
  auto status = result->status.describe();
  auto out = core::lossy_utf8(result->out);
  auto err = core::lossy_utf8(result->err);
  VL_DEBUG(kEncodeTarget, "FFmpeg process exited with status: {}", status);
  VL_DEBUG(kEncodeTarget, "FFmpeg stdout: {}", out);
  VL_DEBUG(kEncodeTarget, "FFmpeg stderr: {}", err);
  // Having a result is not yet success: a non-zero exit arrives here, not as a process error.
  if (!result->status.success()) {
    VL_ERROR(kEncodeTarget, "FFmpeg process failed with status: {}", status);
    VL_ERROR(kEncodeTarget, "FFmpeg stderr: {}", err);
    return fail("FFmpeg process failed with status: " + status);
  }
  return {};
}

}  // namespace velmora::audio
