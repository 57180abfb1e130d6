#include "audio/saving/checkpoint_recovery.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "audio/ffmpeg/concat.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recovery_parts.h"
#include "audio/saving/recovery_record.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/private_folder.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kCheckpointRecoveryTarget = "app_lib::audio::incremental_saver";
constexpr double kSecondsPerCheckpoint = 30.0;
// A checkpoint length beyond this in a record is not believed.
constexpr std::uint64_t kMaxCheckpointSeconds = 3'600;

// The recoveries and clean-ups of this process, one at a time: each looks at the folders
// and then acts on what it saw.
std::mutex& recovery_turns() {
  static std::mutex mutex;
  return mutex;
}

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

// What a meeting's checkpoints are made of, wherever they are.
struct CheckpointPlaces {
  std::filesystem::path own;  // "<folder>/.checkpoints"
  bool own_exists = false;
  std::vector<std::filesystem::path> elsewhere;  // this meeting's folders in the data folder
  RecoveryRecord lengths;                        // from the first record found; the defaults without one
  double unsaved_seconds = 0.0;                  // the most any record says
};

CheckpointPlaces places_of(const std::filesystem::path& meeting_folder, const std::filesystem::path& fallback_root) {
  CheckpointPlaces places;
  places.own = meeting_folder / kCheckpointsDirName;
  std::error_code ec;
  places.own_exists = std::filesystem::exists(places.own, ec);
  if (!fallback_root.empty()) places.elsewhere = fallback_folders_of(fallback_root, meeting_folder);
  std::vector<std::filesystem::path> dirs;
  if (places.own_exists) dirs.push_back(places.own);
  dirs.insert(dirs.end(), places.elsewhere.begin(), places.elsewhere.end());
  bool lengths_known = false;
  for (const auto& dir : dirs) {
    auto record = read_recovery_record(dir);
    if (!record) continue;
    places.unsaved_seconds = std::max(places.unsaved_seconds, record->unwritten_seconds);
    if (!lengths_known && record->checkpoint_samples <= kMaxCheckpointSeconds * record->sample_rate) {
      places.lengths = *record;
      lengths_known = true;
    }
  }
  return places;
}

std::string seconds_text(double seconds) { return fmt::format("{:.1f} s", seconds); }

// "; 12.4 s of the recording were never saved" when the records say so.
std::string unsaved_text(double unsaved_seconds) {
  return unsaved_seconds > 0.0 ? "; " + seconds_text(unsaved_seconds) + " of the recording were never saved" : "";
}

std::string recovered_message(const RecoveryResult& r) {
  std::string message;
  if (r.unreadable_chunk_count > 0) {
    message = fmt::format("Recovered {} of {} audio chunks; {} could not be read and {} kept",
                          r.chunk_count - r.unreadable_chunk_count, r.chunk_count, r.unreadable_chunk_count,
                          r.unreadable_chunk_count == 1 ? "was" : "were");
  } else if (r.silent_seconds > 0.0 || r.unsaved_seconds > 0.0) {
    message = fmt::format("Recovered {} audio chunks", r.chunk_count);
  } else {
    return fmt::format("Successfully recovered {} audio chunks", r.chunk_count);
  }
  if (r.silent_seconds > 0.0) {
    message += "; " + seconds_text(r.silent_seconds) +
               " are silence in the place of audio that is missing or could not be read";
  }
  return message + unsaved_text(r.unsaved_seconds);
}

RecoveryResult none(std::string message, double unsaved_seconds) {
  RecoveryResult result{"none", 0, 0.0, std::nullopt, std::move(message) + unsaved_text(unsaved_seconds)};
  result.unsaved_seconds = unsaved_seconds;
  return result;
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

std::expected<bool, std::string> has_audio_checkpoints(const std::filesystem::path& meeting_folder,
                                                       const std::filesystem::path& fallback_root) {
  const auto places = places_of(meeting_folder, fallback_root);
  if (places.unsaved_seconds > 0.0) return true;
  if (places.own_exists) {
    auto files = list_checkpoints(places.own);
    if (!files) return std::unexpected(files.error());
    if (!files->empty()) return true;
  }
  for (const auto& dir : places.elsewhere) {
    auto files = list_checkpoints(dir);
    if (files && !files->empty()) return true;
  }
  return false;
}

std::expected<void, std::string> cleanup_checkpoints(const std::filesystem::path& meeting_folder,
                                                     const std::filesystem::path& fallback_root) {
  std::lock_guard turn(recovery_turns());
  VL_INFO(kCheckpointRecoveryTarget, "Cleaning up checkpoints for folder: {}", meeting_folder.string());
  const auto places = places_of(meeting_folder, fallback_root);
  std::error_code ec;
  for (const auto& dir : places.elsewhere) {
    std::filesystem::remove_all(dir, ec);
    if (ec) return std::unexpected("Failed to remove checkpoints directory: " + core::os_error_text(ec.value()));
  }
  if (!places.own_exists) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoints directory to clean up");
    return {};
  }
  std::filesystem::remove_all(places.own, ec);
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
  j["silent_seconds"] = r.silent_seconds;
  j["unsaved_seconds"] = r.unsaved_seconds;
  return j;
}

std::expected<RecoveryResult, std::string> recover_audio_from_checkpoints(const std::filesystem::path& meeting_folder,
                                                                          std::uint32_t /*sample_rate*/,
                                                                          const ffmpeg::FfmpegFinder& finder,
                                                                          const std::filesystem::path& fallback_root) {
  std::lock_guard turn(recovery_turns());
  VL_INFO(kCheckpointRecoveryTarget, "Starting audio recovery for folder: {}", meeting_folder.string());
  const auto places = places_of(meeting_folder, fallback_root);
  const auto& dir = places.own;
  std::error_code ec;
  if (!places.own_exists && places.elsewhere.empty()) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoints directory found at: {}", dir.string());
    return none("No audio checkpoints found", places.unsaved_seconds);
  }
  // The list is written into the folder and removed again: never into a folder elsewhere.
  if (std::filesystem::is_symlink(dir, ec)) {
    return std::unexpected("Failed to read checkpoints directory: " + dir.string() + " is a link, which is not followed");
  }
  std::vector<std::filesystem::path> files;
  if (places.own_exists) {
    auto own = list_checkpoints(dir);
    if (!own) return std::unexpected(own.error());
    files = std::move(*own);
  }
  for (const auto& elsewhere : places.elsewhere) {
    auto kept = list_checkpoints(elsewhere);
    if (kept) files.insert(files.end(), kept->begin(), kept->end());
  }
  if (files.empty()) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoint files found in: {}", dir.string());
    return none("No audio checkpoint files found", places.unsaved_seconds);
  }
  auto ordered = order_checkpoints(std::move(files));
  RecoveryResult result;
  result.chunk_count = static_cast<std::uint32_t>(ordered.size());
  result.estimated_duration_seconds = result.chunk_count * kSecondsPerCheckpoint;
  result.unsaved_seconds = places.unsaved_seconds;
  VL_INFO(kCheckpointRecoveryTarget, "Found {} checkpoint files, estimated duration: {:.2f}s", result.chunk_count,
          result.estimated_duration_seconds);

  // The list and the rebuilt checkpoints are written beside the meeting's own.
  if (!places.own_exists) std::filesystem::create_directory(dir, ec);
  auto work = core::PrivateFolder::create(dir, ".rebuilt.", ".tmp");
  if (!work) return std::unexpected("Failed to write concat file: " + work.error());
  auto parts = recovery_parts(ordered, places.lengths, work->path());
  if (!parts) {
    VL_ERROR(kCheckpointRecoveryTarget, "Recovery failed: {}", parts.error());
    result.status = "failed";
    result.message = parts.error();
    return result;
  }
  result.unreadable_chunk_count = parts->left_out;
  if (parts->with_audio == 0) {
    VL_ERROR(kCheckpointRecoveryTarget, "None of the {} checkpoint files can be read", result.chunk_count);
    result.status = "failed";
    result.message = fmt::format("None of the {} audio chunks could be read; they were kept", result.chunk_count) +
                     unsaved_text(result.unsaved_seconds);
    return result;
  }
  result.silent_seconds = parts->silent_seconds;

  std::string list;
  std::vector<std::filesystem::path> paths;
  std::vector<ffmpeg::MediaLength> lengths;
  for (const auto& part : parts->parts) {
    auto canonical = std::filesystem::canonical(part.file, ec);
    if (ec) return std::unexpected("Failed to canonicalize path: " + core::os_error_text(ec.value()));
    auto line = concat_list_line(canonical);
    if (!line) return std::unexpected(line.error());
    list += *line;
    paths.push_back(std::move(canonical));
    lengths.push_back(part.length);
  }
  auto list_path = dir / kConcatListName;
  if (auto written = core::write_text_file(list_path, list, core::kPrivateFileMode); !written) {
    return std::unexpected("Failed to write concat file: " + written.error());
  }

  auto output = meeting_folder / kMeetingAudioFileName;
  auto program = finder ? finder() : std::nullopt;
  if (!program) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to recover audio."));
  VL_INFO(kCheckpointRecoveryTarget, "Using FFmpeg at: {}", program->string());

  auto joined = join_audio_files({*program, list_path, std::move(paths), std::move(lengths), output, {}});
  if (!joined) {
    const auto& failure = joined.error();
    result.status = "failed";
    result.silent_seconds = 0.0;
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
  result.message = recovered_message(result);
  if (result.silent_seconds > 0.0 || result.unsaved_seconds > 0.0) {
    VL_WARN(kCheckpointRecoveryTarget, "Recovered audio is incomplete: {}", result.message);
  }
  return result;
}

}  // namespace velmora::audio
