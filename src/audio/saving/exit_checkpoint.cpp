#include "audio/saving/exit_checkpoint.h"

#include <algorithm>

#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/recovery_record.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kExitCheckpointTarget = "app_lib::audio::recording_saver";

// Writes the held checkpoints into the data folder's folder for this meeting, made for it
// when needed (`folder` is set once one of them is in it). Why not, on a failure.
std::expected<void, std::string> write_held_elsewhere(IncrementalAudioSaver& saver, std::stop_token stop,
                                                      std::optional<std::filesystem::path>& folder) {
  auto made = fallback_folder_for(saver.fallback_root, saver.meeting_folder, recovery_record_of(saver));
  if (!made) return std::unexpected(made.error());
  // Its record is kept current with every file written there, as the meeting folder's is.
  const auto named = read_recovery_record(*made);
  const bool kept = std::any_of(saver.records.begin(), saver.records.end(),
                                [&](const auto& record) { return record->dir() == *made; });
  if (!kept) {
    if (auto record = RecoveryRecordFile::open(*made, named ? named->meeting_folder : std::string()); record) {
      saver.records.push_back(std::make_shared<RecoveryRecordFile>(std::move(*record)));
    }
  }
  const auto own = saver.checkpoints_dir;
  const auto before = saver.checkpoint_count;
  saver.checkpoints_dir = *made;
  auto written = saver.write_held(stop);
  saver.checkpoints_dir = own;
  if (saver.checkpoint_count != before) folder = *made;
  return written;
}

}  // namespace

bool record_unwritten_audio(const IncrementalAudioSaver& saver, double seconds) {
  const auto record = recovery_record_of(saver, seconds);
  auto in_meeting_folder = rewrite_recovery_record(saver.checkpoints_dir, record);
  if (in_meeting_folder) {
    VL_ERROR(kExitCheckpointTarget, "{:.2f}s of the recording were never written; recorded for the recovery in {}",
             seconds, saver.checkpoints_dir.string());
    return true;
  }
  std::string why = in_meeting_folder.error();
  if (!saver.fallback_root.empty()) {
    auto folder = write_fallback_record(saver.fallback_root, saver.meeting_folder, record);
    if (folder) {
      VL_ERROR(kExitCheckpointTarget, "{:.2f}s of the recording were never written; recorded for the recovery in {}",
               seconds, folder->string());
      return true;
    }
    why += "; " + folder.error();
  }
  VL_ERROR(kExitCheckpointTarget, "{:.2f}s of the recording were never written, and no record of it could be kept: {}",
           seconds, why);
  return false;
}

ExitCheckpointOutcome write_held_audio_at_exit(IncrementalAudioSaver& saver, std::stop_token stop) {
  ExitCheckpointOutcome outcome;
  if (!saver.holds_audio()) {
    VL_INFO(kExitCheckpointTarget, "No buffered audio to save before exit");
    return outcome;
  }
  const std::size_t samples = saver.unsaved_samples();
  // The stream ends here, so that the checkpoint holds every sample up to the exit.
  auto saved = saver.save_checkpoint(stop, IncrementalAudioSaver::StreamEnd::Finish);
  if (saved) {
    saver.buffer.clear();
    VL_INFO(kExitCheckpointTarget,
            "Saved {} buffered samples before exit as checkpoint {}; the recording stays unfinalised for recovery",
            samples, saver.checkpoint_count);
    return outcome;
  }
  VL_ERROR(kExitCheckpointTarget, "Failed to save the buffered audio before exit: {}", saved.error());
  // Everything was encoded and only the files could not be written: the data folder may
  // take them.
  const bool only_writing_failed = saver.buffer.empty() && saver.unwritten.empty() && !saver.held.empty();
  if (only_writing_failed && !saver.fallback_root.empty() && !stop.stop_requested()) {
    auto elsewhere = write_held_elsewhere(saver, stop, outcome.written_elsewhere);
    if (elsewhere) {
      VL_WARN(kExitCheckpointTarget,
              "Saved {} buffered samples before exit in the data folder, as the meeting folder refused them: {}",
              samples, outcome.written_elsewhere->string());
      return outcome;
    }
    VL_ERROR(kExitCheckpointTarget, "Failed to save the buffered audio before exit in the data folder: {}",
             elsewhere.error());
  }
  // An encode stopped at the exit's limit was given up; what it held is known all the same.
  outcome.finished = !stop.stop_requested();
  outcome.unwritten_seconds = static_cast<double>(saver.samples_in_no_file()) / saver.sample_rate;
  (void)record_unwritten_audio(saver, outcome.unwritten_seconds);
  return outcome;
}

}  // namespace velmora::audio
