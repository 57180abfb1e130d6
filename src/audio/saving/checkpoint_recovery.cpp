/*
 * Looks for, joins and deletes the checkpoints of a recording that did not end normally. The three
 * entry points start from places_of, which gathers the meeting's own checkpoint folder, its
 * folders under the fallback root and what their records say. A recovery lists the files, has
 * recovery_parts choose and repair them, writes a concat list and has FFmpeg join it, while
 * loss_of works out from the records what the joined audio lacks. Recovery and clean-up share one
 * lock. The recovery itself deletes only its list, so the checkpoints are there for another try
 * until cleanup_checkpoints is called.
 */
#include "audio/saving/checkpoint_recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "audio/decoder/decode_bound.h"
#include "audio/ffmpeg/concat.h"
#include "audio/ffmpeg/probe.h"
#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/meeting_folder.h"
#include "audio/saving/recovery_parts.h"
#include "audio/saving/recovery_record.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/private_folder.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kCheckpointRecoveryTarget = "app_lib::audio::incremental_saver";
// Only the estimated duration comes from this: three files count as 90 s whatever they hold. The
// figures for silence and loss come from measured lengths and the records.
constexpr double kSecondsPerCheckpoint = 30.0;
// Less than this at the end is not a loss: the files of a recording that ended well end
// within it of what it took in.
constexpr double kLossToleranceSeconds = 0.005;
// What the encoder holds back at a cut, which goes into the next file: under three frames.
constexpr double kEncoderHoldFrames = 3.0;

// The recoveries and clean-ups of this process, one at a time: each looks at the folders
// and then acts on what it saw.
std::mutex& recovery_turns() {
  // The mutex is not recursive, so cleanup_checkpoints and recover_audio_from_checkpoints, which
  // both hold it until they return, must not call each other. has_audio_checkpoints takes no turn
  // and may see a recovery half done.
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
  // Dropping the zeros lets order_checkpoints compare numbers as text, first by length; a number
  // of nothing but zeros keeps one.
  auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// The files come in directory order, unsorted. A folder that cannot be opened is an error and an
// empty one is an empty list; callers stop at the error for the meeting's own folder but pass over
// it for a folder elsewhere.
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
  std::vector<std::filesystem::path> elsewhere;  // this meeting's folders in the data folder
  RecordingFacts facts;                          // lengths from the first record found; the defaults without one
  std::optional<RecordingProgress> progress;     // the furthest any record says
  double unwritten_seconds = 0.0;                // the most any record says
  std::optional<std::chrono::system_clock::time_point> last_written;  // the latest of the records

  // A record says that audio of the recording reached no file.
  bool tells_of_loss() const {
    // No tolerance is applied here, unlike in loss_of: one sample captured but not saved is enough
    // for has_audio_checkpoints to say yes.
    return unwritten_seconds > 0.0 || (progress && progress->captured_samples > progress->saved_samples);
  }
};

// The time of the entry itself, not of a link's target, cut to whole seconds; none when the entry
// is gone or cannot be looked at.
std::optional<std::chrono::system_clock::time_point> modified(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
}

// When the recording began, as its metadata.json says ("2025-03-07T14:05:09.5+00:00").
std::optional<std::chrono::system_clock::time_point> started_at(const std::filesystem::path& meeting_folder) {
  auto text = core::read_regular_file(meeting_folder / "metadata.json", 64 * 1024);
  if (!text) return std::nullopt;
  auto json = core::parse_json(*text);
  if (!json || !json->is_object() || !json->contains("created_at") || !(*json)["created_at"].is_string()) {
    return std::nullopt;
  }
  const std::string created = (*json)["created_at"].get<std::string>();
  std::tm tm{};
  int consumed = 0;
  // "%n" stores how many characters were read and is not counted in the result, so six means that
  // all of the date and time fields were found.
  if (std::sscanf(created.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  std::string_view rest(created.c_str() + consumed);
  // For "2025-03-07T14:05:09.5+00:00" the rest is ".5+00:00", and dropping the fraction leaves
  // "+00:00". With no text after the fraction the search gives npos, which the min turns into the
  // whole length.
  if (rest.starts_with('.')) rest.remove_prefix(std::min(rest.find_first_not_of("0123456789", 1), rest.size()));
  // timegm below reads the fields as UTC, so a time with any other offset is refused instead of
  // being hours out.
  if (rest != "+00:00" && rest != "Z") return std::nullopt;
  // std::tm counts years from 1900 and months from 0: March 2025 becomes 125 and 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t t = ::timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

// Reads the state of the disk once for the caller to act on. Missing or unreadable records are no
// error: they leave the defaults, and then loss_of has less to go by.
CheckpointPlaces places_of(const std::filesystem::path& meeting_folder, const std::filesystem::path& fallback_root) {
  CheckpointPlaces places;
  places.own = meeting_folder / kCheckpointsDirName;
  std::error_code ec;
  // This follows links and answers false on an error. The recovery tests separately whether the
  // folder is itself a link.
  places.own_exists = std::filesystem::exists(places.own, ec);
  if (!fallback_root.empty()) places.elsewhere = fallback_folders_of(fallback_root, meeting_folder);
  std::vector<std::filesystem::path> dirs;
  // The meeting's own folder goes first, because the first record that can be read gives the
  // facts, its sample rate among them.
  if (places.own_exists) dirs.push_back(places.own);
  dirs.insert(dirs.end(), places.elsewhere.begin(), places.elsewhere.end());
  bool lengths_known = false;
  for (const auto& dir : dirs) {
    auto record = read_recovery_record(dir);
    if (!record) continue;
    places.unwritten_seconds = std::max(places.unwritten_seconds, record->unwritten_seconds);
    if (record->progress) {
      keep_furthest(places.progress, record->progress);
      // The count is taken from the merged progress, not from this record, so a later record that
      // is behind cannot lower it.
      places.facts.checkpoint_count = places.progress->checkpoint_count;
    }
    if (auto written = modified(dir / kRecoveryRecordName)) {
      // value_or makes the first time compare with itself, so no made-up starting date is needed.
      places.last_written = std::max(places.last_written.value_or(*written), *written);
    }
    if (!lengths_known) {
      places.facts.record = *record;
      lengths_known = true;
    }
  }
  places.facts.started = started_at(meeting_folder);
  return places;
}

std::string seconds_text(double seconds) { return fmt::format("{:.1f} s", seconds); }

// What of the recording is in no file the recovery joined, at its end.
struct Loss {
  double missing_at_end = 0.0;  // in checkpoint files its records say it wrote, which are not there
  double never_saved = 0.0;     // never reached a checkpoint file
  double total() const { return missing_at_end + never_saved; }
};

// The loss of the recording whose numbered checkpoints end at `placed` seconds (give or
// take `uncertainty`), at `rate`, as its records tell it, bounded by how long it can
// have lasted: one meeting's 24 hours, and from its start to its last file.
Loss loss_of(const CheckpointPlaces& places, double placed, double uncertainty, std::uint32_t rate,
             std::optional<std::chrono::system_clock::time_point> last_file) {
  double longest = kMaxMeetingSeconds;
  auto last = places.last_written;
  if (last_file) last = std::max(last.value_or(*last_file), *last_file);
  if (places.facts.started && last) {
    const double lasted =
        std::chrono::duration<double>(*last - *places.facts.started).count() + kRecordingClockSlackSeconds;
    // A recording begun at 14:00:00 whose last file is of 14:10:00 can have lasted 600 s plus the
    // slack, whatever its records claim. A last time well before the start would be negative and
    // becomes 0, which leaves no room for a loss.
    longest = std::clamp(lasted, 0.0, longest);
  }
  // What can still be missing after the placed audio; neither kind of loss may exceed it.
  const double room = std::max(0.0, longest - placed);
  const double tolerance = kLossToleranceSeconds + uncertainty;
  Loss loss;
  // The record's figures count samples at its rate: a rate the checkpoints do not have
  // makes them no figures of this recording.
  if (places.progress && places.facts.record.sample_rate == rate) {
    // At 48000 Hz, 4,800,000 captured samples are 100 s and 4,560,000 saved ones 95 s. With 90 s
    // placed, 10 s are missing: 5 s in files that are not there and 5 s never saved.
    const double captured = std::min(static_cast<double>(places.progress->captured_samples) / rate, longest);
    // Capped at `captured`, so a record that claims more saved than captured cannot invent missing
    // files.
    const double saved = std::min(static_cast<double>(places.progress->saved_samples) / rate, captured);
    const double missing = std::clamp(captured - placed, 0.0, room);
    if (missing <= tolerance) return loss;
    // What the encoder held back at a cut is in no file either: not a missing one.
    const double gone = saved - placed;
    // At 48000 Hz the hold is 3 * 1024 / 48000 = 0.064 s, so a gap of 0.05 s between saved and
    // placed does not count as a missing file. The min keeps never_saved from going below zero.
    if (gone > tolerance + kEncoderHoldFrames * 1024.0 / rate) loss.missing_at_end = std::min(gone, missing);
    loss.never_saved = missing - loss.missing_at_end;
    if (loss.never_saved <= tolerance) loss.never_saved = 0.0;
    return loss;
  }
  // Reached without progress, or with progress counted at another rate; the unwritten seconds are
  // already in seconds and need no rate.
  loss.never_saved = std::min(places.unwritten_seconds, room);
  return loss;
}

// Each piece starts with "; " so that it can follow any message, and without a loss the text is
// empty and the message stays as it is.
std::string loss_text(const Loss& loss) {
  std::string text;
  if (loss.missing_at_end > 0.0) {
    text += "; the last " + seconds_text(loss.missing_at_end) + " of the recording are missing from its checkpoints";
  }
  if (loss.never_saved > 0.0) text += "; " + seconds_text(loss.never_saved) + " of the recording were never saved";
  return text;
}

std::string plural(std::uint32_t n, const char* one, const char* many) { return n == 1 ? one : many; }

std::string recovered_message(const RecoveryResult& r, const RecoveryParts& parts, const Loss& loss) {
  std::string message;
  // One shortfall of any kind is enough to lose the plain success message.
  const bool all = r.unreadable_chunk_count == 0 && r.silent_seconds == 0.0 && parts.set_aside == 0 &&
                   parts.beyond_reach == 0 && parts.other_format == 0 && loss.total() == 0.0;
  // The caller looks for "Successfully" at the start of the message to tell a whole recovery from
  // an incomplete one. Changing this wording changes what is logged as a warning.
  if (all) return fmt::format("Successfully recovered {} audio chunks", r.chunk_count);
  if (r.unreadable_chunk_count > 0) {
    // With 10 chunks of which 2 are unreadable this reads "Recovered 8 of 10 audio chunks; 2 could
    // not be read and were kept".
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
  return message + loss_text(loss);
}

// The sample rate the records' figures count in, when it is one a recording can have.
std::uint32_t recorded_rate(const CheckpointPlaces& places) {
  // The figures come from a file, so a rate out of range, 0 included, is replaced before loss_of
  // divides by it.
  const auto rate = places.facts.record.sample_rate;
  return rate >= 8'000 && rate <= 96'000 ? rate : kSaverSampleRate;
}

// The answer for a folder without checkpoints to join whose "audio.mp4" plays whole
// (`seconds`), with what its records tell beyond it.
RecoveryResult already_whole(const std::filesystem::path& meeting_folder, double seconds,
                             const CheckpointPlaces& places) {
  // The length was read from a finished file, so there is no uncertainty, and with no checkpoint
  // files the last time can only come from the records.
  const Loss loss = loss_of(places, seconds, 0.0, recorded_rate(places), std::nullopt);
  RecoveryResult result;
  result.status = "success";
  result.audio_file_path = (meeting_folder / kMeetingAudioFileName).string();
  result.unsaved_seconds = loss.total();
  result.message =
      fmt::format("The meeting's audio was saved whole: audio.mp4 plays {}", seconds_text(seconds)) + loss_text(loss);
  VL_INFO(kCheckpointRecoveryTarget, "No checkpoints to recover in {}: {}", meeting_folder.string(), result.message);
  return result;
}

RecoveryResult none(std::string message, const CheckpointPlaces& places, const RecoveryParts* parts = nullptr) {
  // Nothing was joined, so the placed length is 0 and all that the records tell of, within the
  // bounds of loss_of, counts as lost.
  const Loss loss = loss_of(places, 0.0, 0.0, recorded_rate(places), std::nullopt);
  const std::uint32_t kept = parts ? parts->beyond_reach + parts->other_format : 0;
  if (kept > 0) {
    message += fmt::format("; {} {} that {} not this recording's {} kept", kept, plural(kept, "file", "files"),
                           plural(kept, "is", "are"), plural(kept, "was", "were"));
  }
  RecoveryResult result{"none", 0, 0.0, std::nullopt, std::move(message) + loss_text(loss)};
  result.unsaved_seconds = loss.total();
  result.set_aside_chunk_count = kept;
  return result;
}

}  // namespace

bool is_checkpoint_file(const std::filesystem::path& path) { return path.extension() == ".mp4"; }

std::optional<double> finished_audio_seconds(const std::filesystem::path& meeting_folder) {
  const auto audio = meeting_folder / kMeetingAudioFileName;
  std::error_code ec;
  // The type is that of the entry itself, so an "audio.mp4" that is a link does not count as
  // finished audio.
  if (std::filesystem::symlink_status(audio, ec).type() != std::filesystem::file_type::regular) return std::nullopt;
  auto length = ffmpeg::read_media_length(audio);
  // A file without a readable length, or with a length of zero, counts as no audio, so the
  // recovery may write over it.
  if (!length || length->seconds <= 0.0) return std::nullopt;
  return length->seconds;
}

std::vector<std::filesystem::path> order_checkpoints(std::vector<std::filesystem::path> files) {
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    auto na = checkpoint_number(a), nb = checkpoint_number(b);
    if (na.has_value() != nb.has_value()) return na.has_value();
    // Comparing length before text gives number order for any count of digits: 999 comes before
    // 1000.
    if (na && *na != *nb) return na->size() != nb->size() ? na->size() < nb->size() : *na < *nb;
    return a < b;
  });
  return files;
}

// Answers yes at the first sign of something to recover, cheapest first: the records, then the
// files, then the length of a finished "audio.mp4". An empty `stored` counts as a meeting that was
// not stored.
std::expected<bool, std::string> has_audio_checkpoints(const std::filesystem::path& meeting_folder,
                                                       const std::filesystem::path& fallback_root,
                                                       const StoredMeetingCheck& stored) {
  const auto places = places_of(meeting_folder, fallback_root);
  // A loss known from the records is worth a yes even with no file left, since the recovery then
  // reports how much is gone.
  if (places.tells_of_loss()) return true;
  if (places.own_exists) {
    auto files = list_checkpoints(places.own);
    if (!files) return std::unexpected(files.error());
    if (!files->empty()) return true;
  }
  for (const auto& dir : places.elsewhere) {
    auto files = list_checkpoints(dir);
    // A folder elsewhere that cannot be read is passed over, while the meeting's own one gives an
    // error above.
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
  std::error_code ec;
  // The folders elsewhere go first, and a failure there returns before the meeting's own
  // checkpoints are touched. A later call finds what is left and goes on from there.
  for (const auto& dir : places.elsewhere) {
    std::filesystem::remove_all(dir, ec);
    if (ec) return std::unexpected("Failed to remove checkpoints directory: " + core::os_error_text(ec.value()));
  }
  // Nothing to remove is a success, so cleaning up twice does no harm.
  if (!places.own_exists) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoints directory to clean up");
    return {};
  }
  if (held) {
    // With a held folder the tree is removed through it, by name and not by full path. Its error
    // number goes into `ec`, so both ways end in the one test below.
    if (auto removed = held->remove_tree(kCheckpointsDirName); !removed)
      ec.assign(removed.error(), std::generic_category());
  } else {
    std::filesystem::remove_all(places.own, ec);
  }
  if (ec) return std::unexpected("Failed to remove checkpoints directory: " + core::os_error_text(ec.value()));
  VL_INFO(kCheckpointRecoveryTarget, "Successfully cleaned up checkpoints directory");
  return {};
}

core::Json to_json(const RecoveryResult& r) {
  core::Json j = core::Json::object();
  j["status"] = r.status;
  j["chunk_count"] = r.chunk_count;
  j["estimated_duration_seconds"] = r.estimated_duration_seconds;
  // The key is there even without a path, with null as its value.
  j["audio_file_path"] = r.audio_file_path ? core::Json(*r.audio_file_path) : core::Json(nullptr);
  j["message"] = r.message;
  j["unreadable_chunk_count"] = r.unreadable_chunk_count;
  j["silent_seconds"] = r.silent_seconds;
  j["unsaved_seconds"] = r.unsaved_seconds;
  j["set_aside_chunk_count"] = r.set_aside_chunk_count;
  return j;
}

// An error means that the recovery could not be carried out. Results about the checkpoints
// themselves, such as none found, none readable or a failed join, come back as a RecoveryResult
// with its status. The sample rate passed in is not used: the rate comes from the parts and the
// records.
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
  // Measured before the join, which may write a new "audio.mp4" in its place.
  const auto existing = finished_audio_seconds(meeting_folder);
  if (!places.own_exists && places.elsewhere.empty()) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoints directory found at: {}", dir.string());
    if (existing) return already_whole(meeting_folder, *existing, places);
    return none("No audio checkpoints found", places);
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
    // A folder elsewhere that cannot be read costs only its own files; the recovery goes on with
    // the rest.
    if (kept) files.insert(files.end(), kept->begin(), kept->end());
  }
  if (files.empty()) {
    VL_INFO(kCheckpointRecoveryTarget, "No checkpoint files found in: {}", dir.string());
    if (existing) return already_whole(meeting_folder, *existing, places);
    return none("No audio checkpoint files found", places);
  }
  std::vector<FoundCheckpoint> found;
  std::optional<std::chrono::system_clock::time_point> last_file;
  for (auto& file : files) {
    if (auto written = modified(file)) last_file = std::max(last_file.value_or(*written), *written);
    // The time and the parent folder are read before the path is moved from in the next line.
    // `own` tells recovery_parts which copies lie in the meeting's folder.
    const bool own = file.parent_path() == dir;
    found.push_back({std::move(file), own});
  }
  VL_INFO(kCheckpointRecoveryTarget, "Found {} checkpoint files, estimated duration: {:.2f}s", found.size(),
          found.size() * kSecondsPerCheckpoint);

  // Written only into the folder the commands opened, still at its path.
  auto replaced = [&]() -> std::optional<std::string> {
    // Without a held folder there is nothing to compare with, and the check passes. It is asked
    // again before each stage that writes, because the folder can be replaced in between.
    if (!held || held->in_place()) return std::nullopt;
    return "Failed to write concat file: The folder " + meeting_folder.string() +
           " was replaced while it was recovered";
  };
  if (auto gone = replaced()) return std::unexpected(*gone);
  // The list and the rebuilt checkpoints are written beside the meeting's own.
  if (!places.own_exists) std::filesystem::create_directory(dir, ec);
  // recovery_parts gets this folder for the checkpoints it rebuilds, and the join may read them
  // from there, so `work` has to live until the join is done.
  auto work = core::PrivateFolder::create(dir, ".rebuilt.", ".tmp");
  if (!work) return std::unexpected("Failed to write concat file: " + work.error());
  auto parts = recovery_parts(found, places.facts, work->path());
  RecoveryResult result;
  if (!parts) {
    VL_ERROR(kCheckpointRecoveryTarget, "Recovery failed: {}", parts.error());
    result.status = "failed";
    // Nothing was sorted out yet, so every file found is counted here, not only those of this
    // recording.
    result.chunk_count = static_cast<std::uint32_t>(found.size());
    result.estimated_duration_seconds = result.chunk_count * kSecondsPerCheckpoint;
    result.message = parts.error();
    return result;
  }
  // Files were found, but none belongs to this recording. That is "none" and not "failed", and the
  // message tells how many were kept.
  if (parts->chunks == 0) {
    VL_INFO(kCheckpointRecoveryTarget, "None of the files in {} is a checkpoint of this recording", dir.string());
    return none("No audio checkpoint files found", places, &*parts);
  }
  result.chunk_count = parts->chunks;
  result.estimated_duration_seconds = result.chunk_count * kSecondsPerCheckpoint;
  result.unreadable_chunk_count = parts->left_out;
  // Copies, files numbered out of reach and files in another format are one figure in the result;
  // only the message tells them apart.
  result.set_aside_chunk_count = parts->set_aside + parts->beyond_reach + parts->other_format;
  const Loss loss = loss_of(places, parts->placed_seconds, parts->placed_uncertainty, parts->sample_rate, last_file);
  result.unsaved_seconds = loss.total();
  // Checkpoints of this recording exist but none has audio that can be read, so a join would be
  // nothing but silence. No output is written.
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
    // The list needs paths that do not depend on the working folder. This also fails when a part
    // has gone missing, before FFmpeg is started.
    auto canonical = std::filesystem::canonical(part.file, ec);
    if (ec) return std::unexpected("Failed to canonicalize path: " + core::os_error_text(ec.value()));
    auto line = concat_list_line(canonical);
    if (!line) return std::unexpected(line.error());
    list += *line;
    // `paths` and `lengths` grow together, one entry for each line of the list and in its order,
    // so that a length always belongs to its file.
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
  // With an "audio.mp4" of 600 s and checkpoints for 420 s, the join goes to the aside name.
  // Without one, or with one no longer than the join within the tolerance, the join becomes
  // "audio.mp4".
  auto output = meeting_folder / (keep_existing ? kRecoveredAsideName : kMeetingAudioFileName);
  // An empty finder is treated like one that finds nothing. No FFmpeg is an error and not a
  // "failed" result, and the checkpoints stay for a later try.
  auto program = finder ? finder() : std::nullopt;
  if (!program) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to recover audio."));
  VL_INFO(kCheckpointRecoveryTarget, "Using FFmpeg at: {}", program->string());

  if (auto gone = replaced()) return std::unexpected(*gone);
  auto joined = join_audio_files({*program, list_path, std::move(paths), std::move(lengths), output, {}});
  if (!joined) {
    const auto& failure = joined.error();
    result.status = "failed";
    // The silence was counted for audio that was not made, so it is not reported. The unsaved
    // seconds stay, since they come from the records.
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
  // Reached only after a join that succeeded; a failed one leaves the list beside the checkpoints.
  // An error here is ignored, as the audio is already in place.
  std::filesystem::remove(list_path, ec);
  VL_INFO(kCheckpointRecoveryTarget, "Successfully recovered audio: {}", output.string());
  result.status = "success";
  if (keep_existing) {
    // The answer names the audio that was kept, not the file just joined, and the silence put into
    // that file is not part of it.
    result.audio_file_path = (meeting_folder / kMeetingAudioFileName).string();
    result.silent_seconds = 0.0;
    // Measured against the audio that was kept: with 605 s captured, 600 s in "audio.mp4" and 420
    // s of checkpoints, 5 s are lost and not 185 s.
    const Loss left = loss_of(places, *existing, 0.0, parts->sample_rate, last_file);
    result.unsaved_seconds = left.total();
    result.message =
        fmt::format(
            "The meeting's audio.mp4 plays {}, longer than the {} its checkpoints hold, and was kept; the audio joined "
            "from the checkpoints is kept aside in {}",
            seconds_text(*existing), seconds_text(parts->placed_seconds), kRecoveredAsideName) +
        loss_text(left);
    VL_WARN(kCheckpointRecoveryTarget, "Kept the longer audio of {}: {}", meeting_folder.string(), result.message);
    return result;
  }
  result.audio_file_path = output.string();
  result.message = recovered_message(result, *parts, loss);
  // recovered_message starts with this word only when nothing is missing, so other messages are
  // logged as incomplete although the status is "success".
  if (result.message.find("Successfully") != 0) {
    VL_WARN(kCheckpointRecoveryTarget, "Recovered audio is incomplete: {}", result.message);
  }
  return result;
}

}  // namespace velmora::audio
