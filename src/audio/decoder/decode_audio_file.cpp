#include "audio/decoder/decode_audio_file.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <system_error>

#include "audio/decoder/libav_decode.h"
#include "audio/decoder/resample_16k.h"
#include "audio/decoder/temporary_wav.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/process.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kDecodeAudioFileTarget = "app_lib::audio::decoder";

bool needs_preconversion(std::string_view lower_extension) {
  return lower_extension == "mkv" || lower_extension == "webm" || lower_extension == "wma";
}

// The extension without its dot, when it is valid UTF-8.
std::optional<std::string> utf8_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.empty()) return std::string();
  extension.erase(0, 1);
  if (!core::is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

std::string describe_exit(const core::ExitStatus& status) {
  if (status.kind == core::ExitStatus::Kind::Signalled) return fmt::format("signal {}", status.value);
  return std::to_string(status.value);
}

// Runs ffmpeg from `input` into `output` (an existing empty file).
std::expected<void, std::string> convert_to_wav(const std::filesystem::path& ffmpeg_path,
                                                const std::filesystem::path& input,
                                                const std::filesystem::path& output, const AudioProgress& progress) {
  std::error_code ec;
  std::filesystem::path absolute_input = std::filesystem::absolute(input, ec);
  if (ec) absolute_input = input;
  if (!core::is_valid_utf8(absolute_input.string())) return std::unexpected(std::string("Invalid input path (non-UTF8)"));
  if (!core::is_valid_utf8(output.string())) return std::unexpected(std::string("Invalid temp path (non-UTF8)"));

  core::ProcessRequest request;
  request.program = ffmpeg_path;
  // An absolute input never reads as an option or a protocol ("-x", "http:").
  request.args = {"-i", absolute_input.string(), "-vn", "-acodec", "pcm_s16le", "-y", output.string()};
  VL_DEBUG(kDecodeAudioFileTarget, "FFmpeg conversion command: {} {}", ffmpeg_path.string(), fmt::join(request.args, " "));
  auto run = core::run_process(request);
  if (!run) {
    if (run.error().kind == core::ProcessError::Kind::Spawn) {
      return std::unexpected("Failed to spawn ffmpeg process: " + run.error().message);
    }
    return std::unexpected("Failed to wait for ffmpeg process: " + run.error().message);
  }
  const std::string err = core::lossy_utf8(run->err);
  VL_DEBUG(kDecodeAudioFileTarget, "FFmpeg stderr: {}", err);
  if (!run->status.success()) {
    const std::string code = describe_exit(run->status);
    VL_ERROR(kDecodeAudioFileTarget, "FFmpeg conversion failed (exit code: {}): {}", code, err);
    return std::unexpected(fmt::format(
        "FFmpeg conversion failed with exit code: {}. The file may be corrupted or in an unsupported format.", code));
  }
  const std::uintmax_t size = std::filesystem::file_size(output, ec);
  if (ec) return std::unexpected("FFmpeg output file not found: " + core::os_error_text(ec.value()));
  if (size == 0) {
    return std::unexpected(std::string("FFmpeg produced an empty output file. The input may contain no audio."));
  }
  if (progress) progress(100, "FFmpeg conversion complete");
  VL_INFO(kDecodeAudioFileTarget, "FFmpeg conversion complete: {} bytes output", size);
  return {};
}

}  // namespace

std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           const AudioProgress& progress, const DecodeOptions& options) {
  DecodedAudio audio;
  DecodedAudioCollector collector(audio.samples);
  auto info = decode_audio_file_into(path, collector, progress, options);
  if (!info) return std::unexpected(std::move(info.error()));
  audio.sample_rate = info->sample_rate;
  audio.channels = info->channels;
  audio.duration_seconds = info->duration_seconds;
  return audio;
}

std::expected<SpeechAudio, std::string> decode_audio_file_to_16k(const std::filesystem::path& path,
                                                                 const AudioProgress& progress,
                                                                 const DecodeOptions& options) {
  StreamingSpeechConverter converter;
  auto info = decode_audio_file_into(path, converter, progress, options);
  if (!info) return std::unexpected(std::move(info.error()));
  SpeechAudio speech;
  speech.samples = converter.finish();
  speech.source_rate = info->sample_rate;
  speech.source_channels = info->channels;
  speech.duration_seconds = info->duration_seconds;
  return speech;
}

std::expected<DecodedStreamInfo, std::string> decode_audio_file_into(const std::filesystem::path& path,
                                                                     DecodedAudioSink& sink,
                                                                     const AudioProgress& progress,
                                                                     const DecodeOptions& options) {
  VL_INFO(kDecodeAudioFileTarget, "Decoding audio file: {}", path.string());
  const std::optional<std::string> extension = utf8_extension(path);
  const std::string lower = extension ? core::to_lower_full(*extension) : std::string();
  if (!needs_preconversion(lower)) return decode_with_libav_into(path, extension.value_or(""), sink, progress);

  VL_INFO(kDecodeAudioFileTarget, "Format requires ffmpeg pre-conversion: .{}", lower);
  std::optional<std::filesystem::path> ffmpeg_path = options.ffmpeg_finder ? options.ffmpeg_finder() : std::nullopt;
  if (!ffmpeg_path) {
    return std::unexpected(fmt::format(
        "FFmpeg not found. FFmpeg is required to decode .{} files. Install the Debian package \"ffmpeg\" "
        "(apt-get install ffmpeg).",
        *extension));
  }
  auto temporary = TemporaryWav::create_beside(path);
  if (!temporary) return std::unexpected("Failed to create temporary WAV file: " + temporary.error());
  VL_INFO(kDecodeAudioFileTarget, "Converting .{} to temporary WAV via ffmpeg: {} -> {}", lower, path.string(),
          temporary->path().string());
  if (progress) progress(0, "Converting audio format with FFmpeg...");
  if (auto converted = convert_to_wav(*ffmpeg_path, path, temporary->path(), progress); !converted) {
    return std::unexpected(converted.error());
  }
  return decode_with_libav_into(temporary->path(), "wav", sink, progress);
}

}  // namespace velmora::audio
