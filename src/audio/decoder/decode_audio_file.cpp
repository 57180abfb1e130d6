#include "audio/decoder/decode_audio_file.h"

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "audio/decoder/libav_decode.h"
#include "audio/decoder/resample_16k.h"
#include "audio/decoder/temporary_wav.h"
#include "audio/ffmpeg/audio_container.h"
#include "audio/ffmpeg/error_lines.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/process.h"
#include "core/runtime.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kDecodeAudioFileTarget = "app_lib::audio::decoder";

bool needs_preconversion(std::string_view lower_extension) {
  return container_named_by_extension(lower_extension).has_value();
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

// "4.0 GB", "97.7 KB": a size for a message.
std::string size_text(std::uint64_t bytes) {
  constexpr double kKilo = 1024.0;
  const auto value = static_cast<double>(bytes);
  if (value >= kKilo * kKilo * kKilo) return fmt::format("{:.1f} GB", value / (kKilo * kKilo * kKilo));
  if (value >= kKilo * kKilo) return fmt::format("{:.1f} MB", value / (kKilo * kKilo));
  return fmt::format("{:.1f} KB", value / kKilo);
}

// What a pre-conversion will write: the source track's rate and channel count.
struct ConversionSource {
  int rate = 0;
  int channels = 1;
};

// At most 16 KiB of what ffmpeg wrote, for the log: its beginning and its end.
std::string bounded_for_log(const std::string& text) {
  constexpr std::size_t kHalf = 8 * 1024;
  if (text.size() <= 2 * kHalf) return text;
  return fmt::format("{}\n... ({} bytes not logged) ...\n{}", text.substr(0, kHalf), text.size() - 2 * kHalf,
                     text.substr(text.size() - kHalf));
}

// Whether ffmpeg's standard error says that a write found the disk full.
bool says_disk_full(std::string_view err) { return err.find("No space left on device") != std::string_view::npos; }

// Refuses a file that does not hold the container its extension names, before ffmpeg
// sees it (ffmpeg would otherwise probe the content and follow what it finds: a
// playlist naming other files, or a live one that never ends), and one that states more
// audio than `bound` allows.
std::expected<ConversionSource, std::string> check_named_container(const std::filesystem::path& path,
                                                                   std::string_view extension,
                                                                   const NamedContainer& named,
                                                                   const LengthBound& bound) {
  auto container = AudioContainer::open(path, extension, named.demuxer, LinkPolicy::Refuse);
  if (!container) {
    if (container.error().kind == ContainerError::Kind::Open) {
      return std::unexpected(fmt::format("Failed to open audio file '{}': {}", path.string(), container.error().message));
    }
    return std::unexpected(
        fmt::format("The .{} file is not a {} file: {}", extension, named.name, container.error().message));
  }
  const AVStream* track = container->first_audio_track();
  if (!track) return std::unexpected(std::string("No audio track found in file"));
  ConversionSource source{track->codecpar->sample_rate, std::max(track->codecpar->ch_layout.nb_channels, 1)};
  if (const std::optional<std::int64_t> frames = container->stated_frame_count(track); frames && source.rate > 0) {
    if (auto refused = bound.refuse_stated(static_cast<double>(*frames) / source.rate)) {
      VL_ERROR(kDecodeAudioFileTarget, "Refused to convert {}: {}", path.string(), *refused);
      return std::unexpected(std::move(*refused));
    }
  }
  return source;
}

// The most a pre-conversion of `source` may write: the bound's length as 16-bit PCM at
// the source's rate and channel count, with room for the header (none when the rate is
// not known yet).
std::optional<std::uint64_t> bounded_conversion_bytes(const ConversionSource& source, const LengthBound& bound) {
  if (source.rate <= 0) return std::nullopt;
  constexpr double kHeaderRoom = 64.0 * 1024.0;
  const double bytes = std::ceil(bound.max_seconds() * source.rate * source.channels * 2.0) + kHeaderRoom;
  if (!(bytes < static_cast<double>(kMaxConversionOutputBytes))) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

// Runs ffmpeg from `input` into `output` (an existing empty file in a private folder):
// `input` is read as the `demuxer` format through the file protocol only, the output is
// cut at `output_limit` and the run at its time limit or stop. Reaching the limit is
// `limit_reached`; a disk that filled is "FFmpeg conversion failed: No space left on
// device (os error 28)".
std::expected<void, std::string> convert_to_wav(const std::filesystem::path& ffmpeg_path,
                                                const std::filesystem::path& input, const char* demuxer,
                                                const std::filesystem::path& output, const AudioProgress& progress,
                                                const DecodeOptions& options, std::uint64_t output_limit,
                                                const std::string& limit_reached) {
  std::error_code ec;
  std::filesystem::path absolute_input = std::filesystem::absolute(input, ec);
  if (ec) absolute_input = input;
  if (!core::is_valid_utf8(absolute_input.string())) return std::unexpected(std::string("Invalid input path (non-UTF8)"));
  if (!core::is_valid_utf8(output.string())) return std::unexpected(std::string("Invalid temp path (non-UTF8)"));

  std::uintmax_t input_size = std::filesystem::file_size(absolute_input, ec);
  if (ec) input_size = 0;
  const std::chrono::milliseconds time_limit =
      options.conversion_time_limit.value_or(default_conversion_time_limit(input_size));

  core::ProcessRequest request;
  request.program = ffmpeg_path;
  // An absolute input never reads as an option or a protocol ("-x", "http:").
  request.args = {"-protocol_whitelist",        "file", "-f",           demuxer,     "-i",
                  absolute_input.string(),      "-vn",  "-acodec",      "pcm_s16le", "-fs",
                  std::to_string(output_limit), "-y",   output.string()};
  // Ends the run at the caller's stop or at the time limit, whichever comes first.
  std::stop_source limit;
  std::stop_callback forward(options.stop, [limit]() mutable { limit.request_stop(); });
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  core::TimerHandle timer = core::Runtime::global().schedule_after(time_limit, [limit, timed_out]() mutable {
    timed_out->store(true);
    limit.request_stop();
  });
  request.stop = limit.get_token();
  VL_DEBUG(kDecodeAudioFileTarget, "FFmpeg conversion command: {} {}", ffmpeg_path.string(), fmt::join(request.args, " "));
  auto run = core::run_process(request);
  timer.cancel();
  if (!run) {
    switch (run.error().kind) {
      case core::ProcessError::Kind::Spawn: return std::unexpected("Failed to spawn ffmpeg process: " + run.error().message);
      case core::ProcessError::Kind::Cancelled:
        if (timed_out->load() && !options.stop.stop_requested()) {
          VL_ERROR(kDecodeAudioFileTarget, "FFmpeg conversion stopped after {} ms", time_limit.count());
          return std::unexpected(fmt::format("FFmpeg conversion did not finish within {} s and was stopped",
                                             std::chrono::ceil<std::chrono::seconds>(time_limit).count()));
        }
        return std::unexpected(std::string("FFmpeg conversion cancelled"));
      case core::ProcessError::Kind::Write:
      case core::ProcessError::Kind::Wait: break;
    }
    return std::unexpected("Failed to wait for ffmpeg process: " + run.error().message);
  }
  const std::string err = core::lossy_utf8(run->err);
  VL_DEBUG(kDecodeAudioFileTarget, "FFmpeg stderr: {}", bounded_for_log(err));
  if (!run->status.success()) {
    const std::string code = describe_exit(run->status);
    VL_ERROR(kDecodeAudioFileTarget, "FFmpeg conversion failed (exit code: {}): {}", code,
             ffmpeg::ffmpeg_error_lines(err));
    if (says_disk_full(err)) return std::unexpected("FFmpeg conversion failed: " + core::os_error_text(ENOSPC));
    return std::unexpected(fmt::format(
        "FFmpeg conversion failed with exit code: {}. The file may be corrupted or in an unsupported format.", code));
  }
  const std::uintmax_t size = std::filesystem::file_size(output, ec);
  if (ec) return std::unexpected("FFmpeg output file not found: " + core::os_error_text(ec.value()));
  if (size == 0) {
    return std::unexpected(std::string("FFmpeg produced an empty output file. The input may contain no audio."));
  }
  // ffmpeg ends a file that reaches its size limit as if the input had ended there.
  if (size >= output_limit) {
    VL_ERROR(kDecodeAudioFileTarget, "FFmpeg conversion reached its output limit of {} bytes", output_limit);
    return std::unexpected(limit_reached);
  }
  if (progress) progress(100, "FFmpeg conversion complete");
  VL_INFO(kDecodeAudioFileTarget, "FFmpeg conversion complete: {} bytes output", size);
  return {};
}

}  // namespace

std::chrono::milliseconds default_conversion_time_limit(std::uint64_t input_bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return std::chrono::minutes(10) + std::chrono::seconds(2) * static_cast<std::int64_t>(input_bytes / kMiB);
}

std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           const AudioProgress& progress, const DecodeOptions& options) {
  DecodedAudioCollector collector;
  auto info = decode_audio_file_into(path, collector, progress, options);
  if (!info) return std::unexpected(std::move(info.error()));
  DecodedAudio audio;
  try {
    audio.samples = collector.finish();
  } catch (const std::bad_alloc&) {
    return std::unexpected(LengthBound::measure(options.limits).refuse_memory());
  }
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
  try {
    speech.samples = converter.finish(options.stop);
  } catch (const std::bad_alloc&) {
    return std::unexpected(LengthBound::measure(options.limits).refuse_memory());
  }
  if (options.stop.stop_requested()) return std::unexpected(std::string("Decoding cancelled"));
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
  const LengthBound bound = LengthBound::measure(options.limits);
  LibavDecodeOptions libav;
  libav.links = LinkPolicy::Refuse;
  libav.bound = bound;
  libav.stop = options.stop;
  libav.memory = options.memory;
  if (!needs_preconversion(lower)) return decode_with_libav_into(path, extension.value_or(""), sink, progress, libav);

  VL_INFO(kDecodeAudioFileTarget, "Format requires ffmpeg pre-conversion: .{}", lower);
  std::optional<std::filesystem::path> ffmpeg_path = options.ffmpeg_finder ? options.ffmpeg_finder() : std::nullopt;
  if (!ffmpeg_path) {
    return std::unexpected(fmt::format(
        "FFmpeg not found. FFmpeg is required to decode .{} files. Install the Debian package \"ffmpeg\" "
        "(apt-get install ffmpeg).",
        *extension));
  }
  const NamedContainer named = *container_named_by_extension(lower);
  auto source = check_named_container(path, *extension, named, bound);
  if (!source) return std::unexpected(source.error());
  // The converted file holds no more than the bound allows at the source's rate.
  std::uint64_t output_limit = options.conversion_output_limit;
  std::string limit_reached =
      "FFmpeg conversion stopped: the converted audio would be larger than " + size_text(output_limit);
  if (auto bounded = bounded_conversion_bytes(*source, bound); bounded && *bounded < output_limit) {
    output_limit = *bounded;
    limit_reached = bound.refuse_running();
  }
  auto temporary = TemporaryWav::create_beside(path);
  if (!temporary) return std::unexpected("Failed to create temporary WAV file: " + temporary.error());
  VL_INFO(kDecodeAudioFileTarget, "Converting .{} to temporary WAV via ffmpeg: {} -> {}", lower, path.string(),
          temporary->path().string());
  if (progress) progress(0, "Converting audio format with FFmpeg...");
  if (auto converted = convert_to_wav(*ffmpeg_path, path, named.demuxer, temporary->path(), progress, options,
                                      output_limit, limit_reached);
      !converted) {
    return std::unexpected(converted.error());
  }
  return decode_with_libav_into(temporary->path(), "wav", sink, progress, libav);
}

}  // namespace velmora::audio
