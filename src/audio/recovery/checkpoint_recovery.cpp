#include "audio/recovery/checkpoint_recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "audio/decoder/decode_bound.h"
#include "audio/ffmpeg/concat.h"
#include "audio/ffmpeg/probe.h"
#include "audio/recovery/recovery_parts.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recovery_record.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/private_folder.h"
#include "core/unicode.h"
#include "database/timestamp.h"

namespace velmora::audio {
namespace {

constexpr const char* kCheckpointRecoveryTarget = "app_lib::audio::incremental_saver";
constexpr double kSecondsPerCheckpoint = 30.0;
// Less than this at the end is not a loss: the files of a recording that ended well end
// within it of what it took in.
constexpr double kLossToleranceSeconds = 0.005;
// What the encoder holds back at a cut, which goes into the next file: under three frames.
constexpr double kEncoderHoldFrames = 3.0;

// The recoveries and clean-ups of this process, one at a time: each looks at the folders
// and then acts on what it saw.
std::mutex& recovery_turns() {
  static std::mutex mutex;
  return mutex;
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

// What a meeting's checkpoints are made of, wherever they are, and what its records say.
struct CheckpointPlaces {
  std::filesystem::path own;  // "<folder>/.checkpoints"
  bool own_exists = false;
  std::vector<std::filesystem::path> elsewhere;  // this recording's folders in the data folder
  // Folders in the data folder that name the meeting folder and are not this recording's
  // (dated before it began), and the checkpoint files in them: left as they are.
  std::vector<std::filesystem::path> foreign;
  std::uint32_t foreign_files = 0;
  RecordingFacts facts;                       // lengths from the first record believed; the defaults without one
  std::optional<RecordingProgress> progress;  // the furthest its records say
  double unwritten_seconds = 0.0;             // the most its records say
  std::optional<std::chrono::system_clock::time_point> last_written;  // the latest of its records
  // Why what was never saved cannot be told ("its recovery record cannot be read: ..."); empty: it can.
  std::string record_fault;

  // A record says that audio of the recording reached no file, or cannot say.
  bool tells_of_loss() const {
    return !record_fault.empty() || unwritten_seconds > 0.0 ||
           (progress && progress->captured_samples > progress->saved_samples);
  }
};

std::optional<std::chrono::system_clock::time_point> modified(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// When the recording began, as its metadata.json says ("2025-03-07T14:05:09.5+00:00").
std::optional<std::chrono::system_clock::time_point> started_at(const std::filesystem::path& meeting_folder) {
  auto text = core::read_regular_file(meeting_folder / "metadata.json", 64 * 1024);
  if (!text) return std::nullopt;
  auto json = core::parse_json(*text);
  if (!json || !json->is_object() || !json->contains("created_at") || !(*json)["created_at"].is_string()) {
    return std::nullopt;
  }
  auto created = database::parse_timestamp_text((*json)["created_at"].get<std::string>());
  if (!created) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*created);
}

// The most a record written at `written` can tell of the recording, in seconds: the time
// from its start (and the clock's slack), one meeting's 24 hours at most.
double lasted_by(const RecordingFacts& facts, std::optional<std::chrono::system_clock::time_point> written) {
  if (!facts.started || !written) return kMaxMeetingSeconds;
  const double lasted = std::chrono::duration<double>(*written - *facts.started).count() + kRecordingClockSlackSeconds;
  return std::clamp(lasted, 0.0, kMaxMeetingSeconds);
}

// Whether `record`, written at `written`, claims no more than the recording can have
// done by then: audio taken in, files written, seconds never written.
bool within_its_time(const RecoveryRecord& record, const RecordingFacts& facts,
                     std::optional<std::chrono::system_clock::time_point> written) {
  const double lasted = lasted_by(facts, written);
  if (record.unwritten_seconds > lasted) return false;
  if (!record.progress) return true;
  const double rate = record.sample_rate;
  const double checkpoint = static_cast<double>(record.checkpoint_samples) / rate;
  return static_cast<double>(record.progress->captured_samples) / rate <= lasted &&
         record.progress->checkpoint_count <= std::floor(lasted / checkpoint) + 1.0;
}

// The checkpoint files of a folder: their number and the highest checkpoint number and
// the samples (at `rate`) they state.
struct FolderFiles {
  std::uint32_t count = 0;
  std::optional<std::uint64_t> highest;
  std::uint64_t samples = 0;
};
FolderFiles files_in(const std::filesystem::path& dir, std::uint32_t rate) {
  FolderFiles files;
  auto listed = list_checkpoints(dir);
  if (!listed) return files;
  for (const auto& file : *listed) {
    ++files.count;
    if (auto slot = checkpoint_slot(file)) files.highest = std::max(files.highest.value_or(0), *slot);
    if (auto length = ffmpeg::read_media_length(file)) files.samples += std::llround(length->seconds * rate);
  }
  return files;
}

// A kept set's record tells of the checkpoints the meeting folder refused, which follow
// those its own record counts: it claims no more files than that and its own files
// reach, and no more saved audio than the two hold.
void bound_by_own(RecordingProgress& kept, const RecordingProgress& own, const FolderFiles& files) {
  const auto reach = std::max<std::uint64_t>(own.checkpoint_count, files.highest ? *files.highest + 1 : 0);
  kept.checkpoint_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kept.checkpoint_count, reach));
  kept.saved_samples = std::min(kept.saved_samples, own.saved_samples + files.samples);
}

CheckpointPlaces places_of(const std::filesystem::path& meeting_folder, const std::filesystem::path& fallback_root) {
  CheckpointPlaces places;
  places.own = meeting_folder / kCheckpointsDirName;
  std::error_code ec;
  places.own_exists = std::filesystem::exists(places.own, ec);
  places.facts.started = started_at(meeting_folder);
  const auto& facts = places.facts;

  struct Account {
    RecoveryRecord record;
    std::optional<std::chrono::system_clock::time_point> written;
    std::filesystem::path dir;
  };
  std::vector<Account> accounts;  // this recording's records, the meeting folder's first
  std::optional<RecordingProgress> own_progress;
  if (std::filesystem::is_directory(places.own, ec)) {
    auto loaded = load_recovery_record(places.own);
    const auto written = modified(places.own / kRecoveryRecordName);
    if (!loaded) {
      places.record_fault = "its recovery record " + loaded.error();
    } else if (*loaded && written && !facts.dated_within(*written)) {
      places.record_fault = "its recovery record dates from before the meeting began";
    } else if (*loaded && !within_its_time(**loaded, facts, written)) {
      places.record_fault = "its recovery record states more than the meeting can have lasted";
    } else if (*loaded) {
      own_progress = (*loaded)->progress;
      accounts.push_back({std::move(**loaded), written, places.own});
    }
  }
  if (!fallback_root.empty()) {
    for (auto& dir : fallback_folders_of(fallback_root, meeting_folder)) {
      auto record = read_recovery_record(dir);
      const auto written = modified(dir / kRecoveryRecordName);
      if (!record) continue;
      if (written && !facts.dated_within(*written)) {
        VL_WARN(kCheckpointRecoveryTarget,
                "The checkpoints kept in {} date from before the meeting began: left as they are", dir.string());
        places.foreign_files += files_in(dir, record->sample_rate).count;
        places.foreign.push_back(std::move(dir));
        continue;
      }
      places.elsewhere.push_back(dir);
      if (!within_its_time(*record, facts, written)) {
        if (places.record_fault.empty()) {
          places.record_fault =
              "the record of its checkpoints kept in the data folder states more than the meeting "
              "can have lasted";
        }
        continue;
      }
      if (record->progress && own_progress) {
        bound_by_own(*record->progress, *own_progress, files_in(dir, record->sample_rate));
      }
      accounts.push_back({std::move(*record), written, std::move(dir)});
    }
  }
  if (!places.record_fault.empty()) {
    VL_WARN(kCheckpointRecoveryTarget, "What of {} was never saved cannot be told: {}", meeting_folder.string(),
            places.record_fault);
    return places;
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const auto& account = accounts[i];
    places.unwritten_seconds = std::max(places.unwritten_seconds, account.record.unwritten_seconds);
    if (account.record.progress) {
      keep_furthest(places.progress, account.record.progress);
      places.facts.checkpoint_count = places.progress->checkpoint_count;
    }
    if (account.written)
      places.last_written = std::max(places.last_written.value_or(*account.written), *account.written);
    if (i == 0) places.facts.record = account.record;
  }
  return places;
}

std::string seconds_text(double seconds) { return fmt::format("{:.1f} s", seconds); }

// What of the recording is in no file the recovery joined, at its end.
struct Loss {
  double missing_at_end = 0.0;  // in checkpoint files its records say it wrote, which are not there
  double never_saved = 0.0;     // never reached a checkpoint file
  std::string unknown;          // why it cannot be told; empty: it can
  double total() const { return missing_at_end + never_saved; }
  bool told() const { return unknown.empty(); }
};

// The loss of the recording whose numbered checkpoints end at `placed` seconds (give or
// take `uncertainty`), at `rate`, as its records tell it, bounded by how long it can
// have lasted: one meeting's 24 hours, and from its start to its last file.
Loss loss_of(const CheckpointPlaces& places, double placed, double uncertainty, std::uint32_t rate,
             std::optional<std::chrono::system_clock::time_point> last_file) {
  Loss loss;
  if (!places.record_fault.empty()) {
    loss.unknown = places.record_fault;
    return loss;
  }
  auto last = places.last_written;
  if (last_file) last = std::max(last.value_or(*last_file), *last_file);
  const double longest = lasted_by(places.facts, last);
  const double room = std::max(0.0, longest - placed);
  const double tolerance = kLossToleranceSeconds + uncertainty;
  // The record's figures count samples at its rate: a rate the checkpoints do not have
  // makes them no figures of this recording.
  if (places.progress && places.facts.record.sample_rate == rate) {
    const double captured = std::min(static_cast<double>(places.progress->captured_samples) / rate, longest);
    const double saved = std::min(static_cast<double>(places.progress->saved_samples) / rate, captured);
    const double missing = std::clamp(captured - placed, 0.0, room);
    if (missing <= tolerance) return loss;
    // What the encoder held back at a cut is in no file either: not a missing one.
    const double gone = saved - placed;
    if (gone > tolerance + kEncoderHoldFrames * 1024.0 / rate) loss.missing_at_end = std::min(gone, missing);
    loss.never_saved = missing - loss.missing_at_end;
    if (loss.never_saved <= tolerance) loss.never_saved = 0.0;
    return loss;
  }
  loss.never_saved = std::min(places.unwritten_seconds, room);
  return loss;
}

std::string loss_text(const Loss& loss) {
  if (!loss.told()) return "; how much of the recording was never saved cannot be told: " + loss.unknown;
  std::string text;
  if (loss.missing_at_end > 0.0) {
    text += "; the last " + seconds_text(loss.missing_at_end) + " of the recording are missing from its checkpoints";
  }
  if (loss.never_saved > 0.0) text += "; " + seconds_text(loss.never_saved) + " of the recording were never saved";
  return text;
}

std::string plural(std::uint32_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// The data folder's sets of checkpoints under this meeting's folder that are not this
// recording's.
std::string foreign_text(const CheckpointPlaces& places) {
  const auto n = static_cast<std::uint32_t>(places.foreign.size());
  if (n == 0) return "";
  return fmt::format(
      "; {} {} of checkpoints kept in the data folder for this meeting's folder {} from before the meeting began and "
      "{} left out and kept",
      n, plural(n, "set", "sets"), plural(n, "dates", "date"), plural(n, "was", "were"));
}

void tell_loss(RecoveryResult& result, const Loss& loss) {
  result.unsaved_seconds = loss.total();
  result.unsaved_unknown = !loss.told();
}

std::string recovered_message(const RecoveryResult& r, const RecoveryParts& parts, const CheckpointPlaces& places,
                              const Loss& loss) {
  std::string message;
  const bool all = r.unreadable_chunk_count == 0 && r.silent_seconds == 0.0 && parts.set_aside == 0 &&
                   parts.not_this_recordings() == 0 && places.foreign.empty() && loss.told() && loss.total() == 0.0;
  if (all) return fmt::format("Successfully recovered {} audio chunks", r.chunk_count);
  if (r.unreadable_chunk_count > 0) {
    message = fmt::format("Recovered {} of {} audio chunks; {} could not be read and {} kept",
                          r.chunk_count - r.unreadable_chunk_count, r.chunk_count, r.unreadable_chunk_count,
                          plural(r.unreadable_chunk_count, "was", "were"));
  } else {
    message = fmt::format("Recovered {} audio chunks", r.chunk_count);
  }
  if (r.silent_seconds > 0.0) {
    message += "; " + seconds_text(r.silent_seconds) +
               " are silence in the place of audio that is missing or could not be read";
  }
  if (parts.set_aside > 0) {
    message += fmt::format("; {} {} of a checkpoint found twice {} kept aside", parts.set_aside,
                           plural(parts.set_aside, "copy", "copies"), plural(parts.set_aside, "was", "were"));
  }
  if (parts.beyond_reach > 0) {
    message +=
        fmt::format("; {} {} numbered beyond what this recording could reach {} left out and kept", parts.beyond_reach,
                    plural(parts.beyond_reach, "file", "files"), plural(parts.beyond_reach, "was", "were"));
  }
  if (parts.other_format > 0) {
    message += fmt::format("; {} {} in another format than the recording's {} left out and kept", parts.other_format,
                           plural(parts.other_format, "file", "files"), plural(parts.other_format, "was", "were"));
  }
  if (parts.before_start > 0) {
    message += fmt::format("; {} {} dated before the meeting began {} left out and kept", parts.before_start,
                           plural(parts.before_start, "file", "files"), plural(parts.before_start, "was", "were"));
  }
  return message + foreign_text(places) + loss_text(loss);
}

// The sample rate the records' figures count in, when it is one a recording can have.
std::uint32_t recorded_rate(const CheckpointPlaces& places) {
  const auto rate = places.facts.record.sample_rate;
  return rate >= 8'000 && rate <= 96'000 ? rate : kSaverSampleRate;
}

// The answer for a folder without checkpoints to join whose "audio.mp4" plays whole
// (`seconds`), with what its records tell beyond it.
RecoveryResult already_whole(const std::filesystem::path& meeting_folder, double seconds,
                             const CheckpointPlaces& places) {
  const Loss loss = loss_of(places, seconds, 0.0, recorded_rate(places), std::nullopt);
  RecoveryResult result;
  result.status = "success";
  result.audio_file_path = (meeting_folder / kMeetingAudioFileName).string();
  tell_loss(result, loss);
  result.set_aside_chunk_count = places.foreign_files;
  result.message = fmt::format("The meeting's audio was saved whole: audio.mp4 plays {}", seconds_text(seconds)) +
                   foreign_text(places) + loss_text(loss);
  VL_INFO(kCheckpointRecoveryTarget, "No checkpoints to recover in {}: {}", meeting_folder.string(), result.message);
  return result;
}

RecoveryResult none(std::string message, const CheckpointPlaces& places, const RecoveryParts* parts = nullptr) {
  const Loss loss = loss_of(places, 0.0, 0.0, recorded_rate(places), std::nullopt);
  const std::uint32_t kept = parts ? parts->not_this_recordings() : 0;
  if (kept > 0) {
    message += fmt::format("; {} {} that {} not this recording's {} kept", kept, plural(kept, "file", "files"),
                           plural(kept, "is", "are"), plural(kept, "was", "were"));
  }
  RecoveryResult result{"none", 0, 0.0, std::nullopt, std::move(message) + foreign_text(places) + loss_text(loss)};
  result.set_aside_chunk_count = kept + places.foreign_files;
  tell_loss(result, loss);
  return result;
}

// The checkpoint files of the meeting's own folder (an error when it cannot be listed)
// and of this recording's folders in the data folder.
std::expected<std::vector<std::filesystem::path>, std::string> files_of(const CheckpointPlaces& places) {
  std::vector<std::filesystem::path> files;
  if (places.own_exists) {
    auto own = list_checkpoints(places.own);
    if (!own) return std::unexpected(own.error());
    files = std::move(*own);
  }
  for (const auto& elsewhere : places.elsewhere) {
    auto kept = list_checkpoints(elsewhere);
    if (kept) files.insert(files.end(), kept->begin(), kept->end());
  }
  return files;
}

std::vector<FoundCheckpoint> found_in(std::vector<std::filesystem::path> files, const CheckpointPlaces& places) {
  std::vector<FoundCheckpoint> found;
  for (auto& file : files) {
    const bool own = file.parent_path() == places.own;
    found.push_back({std::move(file), own});
  }
  return found;
}

// Removes this recording's folders in the data folder and the meeting's own checkpoint
// folder (from `held`, the meeting folder the commands opened, when given).
std::expected<void, std::string> remove_places(const CheckpointPlaces& places, const core::HeldFolder* held = nullptr) {
  std::error_code ec;
  for (const auto& dir : places.elsewhere) {
    std::filesystem::remove_all(dir, ec);
    if (ec) return std::unexpected("Failed to remove checkpoints directory: " + core::os_error_text(ec.value()));
  }
  if (!places.own_exists) return {};
  if (held) {
    if (auto removed = held->remove_tree(kCheckpointsDirName); !removed) {
      ec.assign(removed.error(), std::generic_category());
    }
  } else {
    std::filesystem::remove_all(places.own, ec);
  }
  if (ec) return std::unexpected("Failed to remove checkpoints directory: " + core::os_error_text(ec.value()));
  return {};
}

}  // namespace

std::optional<double> finished_audio_seconds(const std::filesystem::path& meeting_folder) {
  const auto audio = meeting_folder / kMeetingAudioFileName;
  std::error_code ec;
  if (std::filesystem::symlink_status(audio, ec).type() != std::filesystem::file_type::regular) return std::nullopt;
  auto length = ffmpeg::read_media_length(audio);
  if (!length || length->seconds <= 0.0) return std::nullopt;
  return length->seconds;
}

std::expected<bool, std::string> has_audio_checkpoints(const std::filesystem::path& meeting_folder,
                                                       const std::filesystem::path& fallback_root,
                                                       const StoredMeetingCheck& stored) {
  const auto places = places_of(meeting_folder, fallback_root);
  if (places.tells_of_loss()) return true;
  if (places.own_exists) {
    auto files = list_checkpoints(places.own);
    if (!files) return std::unexpected(files.error());
    if (!files->empty()) return true;
  }
  for (const auto& dir : places.elsewhere) {
    auto files = list_checkpoints(dir);
    if (files && !files->empty()) return true;
  }
  // The finished audio of a meeting that was never stored is its to keep.
  return finished_audio_seconds(meeting_folder).has_value() && !(stored && stored(meeting_folder));
}

std::expected<void, std::string> cleanup_checkpoints(const std::filesystem::path& meeting_folder,
                                                     const std::filesystem::path& fallback_root,
                                                     const core::HeldFolder* held) {
  std::lock_guard turn(recovery_turns());
  VL_INFO(kCheckpointRecoveryTarget, "Cleaning up checkpoints for folder: {}", meeting_folder.string());
  const auto places = places_of(meeting_folder, fallback_root);
  if (auto removed = remove_places(places, held); !removed) return removed;
  if (!places.own_exists) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoints directory to clean up");
    return {};
  }
  VL_INFO(kCheckpointRecoveryTarget, "Successfully cleaned up checkpoints directory");
  return {};
}

bool remove_recovered_checkpoints(const std::filesystem::path& meeting_folder,
                                  const std::filesystem::path& fallback_root) {
  std::lock_guard turn(recovery_turns());
  const auto places = places_of(meeting_folder, fallback_root);
  std::error_code ec;
  if (std::filesystem::symlink_status(places.own, ec).type() != std::filesystem::file_type::directory) return false;
  const auto audio = finished_audio_seconds(meeting_folder);
  auto files = files_of(places);
  if (!audio || !files) return false;
  {
    auto work = core::PrivateFolder::create(places.own, ".rebuilt.", ".tmp");
    if (!work) return false;
    const auto found = found_in(std::move(*files), places);
    auto parts = recovery_parts(found, places.facts, work->path());
    if (!parts) return false;
    const bool kept_any = parts->left_out + parts->set_aside + parts->not_this_recordings() > 0;
    const double tolerance =
        kJoinToleranceSeconds + kJoinTolerancePerPartSeconds * static_cast<double>(parts->parts.size());
    if (kept_any || parts->placed_seconds > *audio + tolerance) {
      VL_WARN(kCheckpointRecoveryTarget,
              "Kept the checkpoints of the stored meeting {}: they hold {:.2f}s, its audio.mp4 {:.2f}s{}",
              meeting_folder.string(), parts->placed_seconds, *audio,
              kept_any ? ", and some of them are damaged or not this recording's" : "");
      return false;
    }
  }
  if (auto removed = remove_places(places); !removed) {
    VL_WARN(kCheckpointRecoveryTarget, "Failed to remove the checkpoints of the stored meeting {}: {}",
            meeting_folder.string(), removed.error());
    return false;
  }
  VL_INFO(kCheckpointRecoveryTarget, "Removed the checkpoints that the recovery of the stored meeting {} had left",
          meeting_folder.string());
  return true;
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
  j["set_aside_chunk_count"] = r.set_aside_chunk_count;
  j["unsaved_unknown"] = r.unsaved_unknown;
  return j;
}

std::expected<RecoveryResult, std::string> recover_audio_from_checkpoints(const std::filesystem::path& meeting_folder,
                                                                          std::uint32_t /*sample_rate*/,
                                                                          const ffmpeg::FfmpegFinder& finder,
                                                                          const std::filesystem::path& fallback_root,
                                                                          const core::HeldFolder* held) {
  std::lock_guard turn(recovery_turns());
  VL_INFO(kCheckpointRecoveryTarget, "Starting audio recovery for folder: {}", meeting_folder.string());
  const auto places = places_of(meeting_folder, fallback_root);
  const auto& dir = places.own;
  std::error_code ec;
  const auto existing = finished_audio_seconds(meeting_folder);
  if (!places.own_exists && places.elsewhere.empty()) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoints directory found at: {}", dir.string());
    if (existing) return already_whole(meeting_folder, *existing, places);
    return none("No audio checkpoints found", places);
  }
  // The list is written into the folder and removed again: never into a folder elsewhere.
  if (std::filesystem::is_symlink(dir, ec)) {
    return std::unexpected("Failed to read checkpoints directory: " + dir.string() +
                           " is a link, which is not followed");
  }
  auto listed = files_of(places);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoint files found in: {}", dir.string());
    if (existing) return already_whole(meeting_folder, *existing, places);
    return none("No audio checkpoint files found", places);
  }
  std::optional<std::chrono::system_clock::time_point> last_file;
  for (const auto& file : *listed) {
    if (auto written = modified(file)) last_file = std::max(last_file.value_or(*written), *written);
  }
  const auto found = found_in(std::move(*listed), places);
  VL_INFO(kCheckpointRecoveryTarget, "Found {} checkpoint files, estimated duration: {:.2f}s", found.size(),
          found.size() * kSecondsPerCheckpoint);

  // Written only into the folder the commands opened, still at its path.
  auto replaced = [&]() -> std::optional<std::string> {
    if (!held || held->in_place()) return std::nullopt;
    return "Failed to write concat file: The folder " + meeting_folder.string() +
           " was replaced while it was recovered";
  };
  if (auto gone = replaced()) return std::unexpected(*gone);
  // The list and the rebuilt checkpoints are written beside the meeting's own.
  if (!places.own_exists) std::filesystem::create_directory(dir, ec);
  auto work = core::PrivateFolder::create(dir, ".rebuilt.", ".tmp");
  if (!work) return std::unexpected("Failed to write concat file: " + work.error());
  auto parts = recovery_parts(found, places.facts, work->path());
  RecoveryResult result;
  if (!parts) {
    VL_ERROR(kCheckpointRecoveryTarget, "Recovery failed: {}", parts.error());
    result.status = "failed";
    result.chunk_count = static_cast<std::uint32_t>(found.size());
    result.estimated_duration_seconds = result.chunk_count * kSecondsPerCheckpoint;
    result.message = parts.error();
    return result;
  }
  if (parts->chunks == 0) {
    VL_INFO(kCheckpointRecoveryTarget, "None of the files in {} is a checkpoint of this recording", dir.string());
    return none("No audio checkpoint files found", places, &*parts);
  }
  result.chunk_count = parts->chunks;
  result.estimated_duration_seconds = result.chunk_count * kSecondsPerCheckpoint;
  result.unreadable_chunk_count = parts->left_out;
  result.set_aside_chunk_count = parts->set_aside + parts->not_this_recordings() + places.foreign_files;
  const Loss loss = loss_of(places, parts->placed_seconds, parts->placed_uncertainty, parts->sample_rate, last_file);
  tell_loss(result, loss);
  if (parts->with_audio == 0) {
    VL_ERROR(kCheckpointRecoveryTarget, "None of the {} checkpoint files can be read", result.chunk_count);
    result.status = "failed";
    result.message =
        fmt::format("None of the {} audio chunks could be read; they were kept", result.chunk_count) + loss_text(loss);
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
  if (auto gone = replaced()) return std::unexpected(*gone);
  if (auto written = core::write_text_file(list_path, list, core::kPrivateFileMode); !written) {
    return std::unexpected("Failed to write concat file: " + written.error());
  }

  // A longer "audio.mp4" than the join would be (the finalisation's, whose checkpoints
  // were being removed when the process ended) is never replaced by less.
  const bool keep_existing =
      existing && *existing > parts->placed_seconds + parts->placed_uncertainty + kJoinToleranceSeconds;
  auto output = meeting_folder / (keep_existing ? kRecoveredAsideName : kMeetingAudioFileName);
  auto program = finder ? finder() : std::nullopt;
  if (!program) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to recover audio."));
  VL_INFO(kCheckpointRecoveryTarget, "Using FFmpeg at: {}", program->string());

  if (auto gone = replaced()) return std::unexpected(*gone);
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
  if (keep_existing) {
    result.audio_file_path = (meeting_folder / kMeetingAudioFileName).string();
    result.silent_seconds = 0.0;
    const Loss left = loss_of(places, *existing, 0.0, parts->sample_rate, last_file);
    tell_loss(result, left);
    result.message =
        fmt::format(
            "The meeting's audio.mp4 plays {}, longer than the {} its checkpoints hold, and was kept; the audio joined "
            "from the checkpoints is kept aside in {}",
            seconds_text(*existing), seconds_text(parts->placed_seconds), kRecoveredAsideName) +
        foreign_text(places) + loss_text(left);
    VL_WARN(kCheckpointRecoveryTarget, "Kept the longer audio of {}: {}", meeting_folder.string(), result.message);
    return result;
  }
  result.audio_file_path = output.string();
  result.message = recovered_message(result, *parts, places, loss);
  if (result.message.find("Successfully") != 0) {
    VL_WARN(kCheckpointRecoveryTarget, "Recovered audio is incomplete: {}", result.message);
  }
  return result;
}

}  // namespace velmora::audio
