#include "audio/saving/checkpoint_recovery.h"

#include <algorithm>

#include <fmt/format.h>

#include "audio/ffmpeg/concat.h"
#include "audio/ffmpeg/probe.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/meeting_folder.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kCheckpointRecoveryTarget = "app_lib::audio::incremental_saver";
constexpr double kSecondsPerCheckpoint = 30.0;

// The number of "audio_chunk_<digits>.mp4" without its leading zeros, or none.
std::optional<std::string> checkpoint_number(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  constexpr std::string_view prefix = "audio_chunk_", suffix = ".mp4";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

std::expected<std::vector<std::filesystem::path>, std::string> list_checkpoints(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("Failed to read checkpoints directory: " + core::os_error_text(ec.value()));
  std::vector<std::filesystem::path> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_checkpoint_file(it->path())) found.push_back(it->path());
  }
  return found;
}

}  // namespace

bool is_checkpoint_file(const std::filesystem::path& path) { return path.extension() == ".mp4"; }

std::vector<std::filesystem::path> order_checkpoints(std::vector<std::filesystem::path> files) {
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    auto na = checkpoint_number(a), nb = checkpoint_number(b);
    if (na.has_value() != nb.has_value()) return na.has_value();
    if (na && *na != *nb) return na->size() != nb->size() ? na->size() < nb->size() : *na < *nb;
    return a < b;
  });
  return files;
}

std::expected<bool, std::string> has_audio_checkpoints(const std::filesystem::path& meeting_folder) {
  auto dir = meeting_folder / kCheckpointsDirName;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return false;
  auto files = list_checkpoints(dir);
  if (!files) return std::unexpected(files.error());
  return !files->empty();
}

std::expected<void, std::string> cleanup_checkpoints(const std::filesystem::path& meeting_folder) {
  VL_INFO(kCheckpointRecoveryTarget, "Cleaning up checkpoints for folder: {}", meeting_folder.string());
  auto dir = meeting_folder / kCheckpointsDirName;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoints directory to clean up");
    return {};
  }
  std::filesystem::remove_all(dir, ec);
  if (ec) return std::unexpected("Failed to remove checkpoints directory: " + core::os_error_text(ec.value()));
  VL_INFO(kCheckpointRecoveryTarget, "Successfully cleaned up checkpoints directory");
  return {};
}

core::Json to_json(const RecoveryResult& r) {
  core::Json j = core::Json::object();
  j["status"] = r.status;
  j["chunk_count"] = r.chunk_count;
  j["estimated_duration_seconds"] = r.estimated_duration_seconds;
  j["audio_file_path"] = r.audio_file_path ? core::Json(*r.audio_file_path) : core::Json(nullptr);
  j["message"] = r.message;
  j["unreadable_chunk_count"] = r.unreadable_chunk_count;
  return j;
}

std::expected<RecoveryResult, std::string> recover_audio_from_checkpoints(const std::filesystem::path& meeting_folder,
                                                                          std::uint32_t /*sample_rate*/,
                                                                          const ffmpeg::FfmpegFinder& finder) {
  VL_INFO(kCheckpointRecoveryTarget, "Starting audio recovery for folder: {}", meeting_folder.string());
  auto dir = meeting_folder / kCheckpointsDirName;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoints directory found at: {}", dir.string());
    return RecoveryResult{"none", 0, 0.0, std::nullopt, "No audio checkpoints found"};
  }
  // The list is written into the folder and removed again: never into a folder elsewhere.
  if (std::filesystem::is_symlink(dir, ec)) {
    return std::unexpected("Failed to read checkpoints directory: " + dir.string() + " is a link, which is not followed");
  }
  auto files = list_checkpoints(dir);
  if (!files) return std::unexpected(files.error());
  if (files->empty()) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoint files found in: {}", dir.string());
    return RecoveryResult{"none", 0, 0.0, std::nullopt, "No audio checkpoint files found"};
  }
  auto ordered = order_checkpoints(std::move(*files));
  RecoveryResult result;
  result.chunk_count = static_cast<std::uint32_t>(ordered.size());
  result.estimated_duration_seconds = result.chunk_count * kSecondsPerCheckpoint;
  VL_INFO(kCheckpointRecoveryTarget, "Found {} checkpoint files, estimated duration: {:.2f}s", result.chunk_count,
          result.estimated_duration_seconds);

  // Every checkpoint that can be read is joined; one that cannot (cut short by a crash,
  // damaged) is left out and stays where it is.
  std::vector<std::filesystem::path> readable;
  std::vector<ffmpeg::MediaLength> lengths;
  for (const auto& file : ordered) {
    // A link (to a file elsewhere), a folder or a pipe was not written by a recording.
    if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::regular) {
      VL_WARN(kCheckpointRecoveryTarget, "Checkpoint is not a regular file and is left out: {}", file.string());
      continue;
    }
    auto length = ffmpeg::read_media_length(file);
    if (!length) {
      VL_WARN(kCheckpointRecoveryTarget, "Checkpoint cannot be read and is kept: {}: {}", file.string(), length.error());
      continue;
    }
    readable.push_back(file);
    lengths.push_back(*length);
  }
  const auto left_out = static_cast<std::uint32_t>(ordered.size() - readable.size());
  result.unreadable_chunk_count = left_out;
  if (readable.empty()) {
    VL_ERROR(kCheckpointRecoveryTarget, "None of the {} checkpoint files can be read", result.chunk_count);
    result.status = "failed";
    result.message = fmt::format("None of the {} audio chunks could be read; they were kept", result.chunk_count);
    return result;
  }

  std::string list;
  std::vector<std::filesystem::path> parts;
  for (const auto& file : readable) {
    auto canonical = std::filesystem::canonical(file, ec);
    if (ec) return std::unexpected("Failed to canonicalize path: " + core::os_error_text(ec.value()));
    auto line = concat_list_line(canonical);
    if (!line) return std::unexpected(line.error());
    list += *line;
    parts.push_back(std::move(canonical));
  }
  auto list_path = dir / kConcatListName;
  if (auto written = core::write_text_file(list_path, list, core::kPrivateFileMode); !written) {
    return std::unexpected("Failed to write concat file: " + written.error());
  }

  auto output = meeting_folder / kMeetingAudioFileName;
  auto program = finder ? finder() : std::nullopt;
  if (!program) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to recover audio."));
  VL_INFO(kCheckpointRecoveryTarget, "Using FFmpeg at: {}", program->string());

  auto joined = join_audio_files({*program, list_path, std::move(parts), std::move(lengths), output, {}});
  if (!joined) {
    const auto& failure = joined.error();
    result.status = "failed";
    switch (failure.kind) {
      case JoinFailure::Kind::CannotRun:
        VL_ERROR(kCheckpointRecoveryTarget, "Failed to run FFmpeg: {}", failure.text);
        result.message = "Failed to run FFmpeg: " + failure.text;
        break;
      case JoinFailure::Kind::Failed:
        VL_ERROR(kCheckpointRecoveryTarget, "FFmpeg recovery failed: {}", failure.text);
        result.message = "FFmpeg failed: " + failure.text;
        break;
      case JoinFailure::Kind::Unchecked:
      case JoinFailure::Kind::Publish:
        VL_ERROR(kCheckpointRecoveryTarget, "FFmpeg recovery failed: {}", failure.text);
        result.message = failure.text;
        break;
    }
    return result;
  }
  std::filesystem::remove(list_path, ec);
  VL_INFO(kCheckpointRecoveryTarget, "Successfully recovered audio: {}", output.string());
  result.status = "success";
  result.audio_file_path = output.string();
  if (left_out == 0) {
    result.message = fmt::format("Successfully recovered {} audio chunks", result.chunk_count);
  } else {
    result.message = fmt::format("Recovered {} of {} audio chunks; {} could not be read and {} kept",
                                 result.chunk_count - left_out, result.chunk_count, left_out,
                                 left_out == 1 ? "was" : "were");
  }
  return result;
}

}  // namespace velmora::audio
