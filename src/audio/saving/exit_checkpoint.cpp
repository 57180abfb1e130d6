/*
 * Tries three places in turn for the audio a saver still holds at exit, each step running only
 * when the one before left something over. A last checkpoint goes to the meeting folder; if that
 * fails, the encoded files already held go to the data folder; if audio still remains, its length
 * is noted in a recovery record. The steps share the saver and change its state, so its lock must
 * be held throughout. The stop path in finalisation.cpp uses the last two steps on their own.
 */
#include "audio/saving/exit_checkpoint.h"

#include <algorithm>

#include "audio/saving/checkpoint_fallback.h"
#include "audio/saving/recovery_record.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kExitCheckpointTarget = "app_lib::audio::recording_saver";

}  // namespace

bool only_files_refused(const IncrementalAudioSaver& saver) {
  // Samples left in either of the first two still need work that a change of folder cannot do, so
  // one non-empty container there rules the data folder out.
  return saver.buffer.empty() && saver.unwritten.empty() && !saver.held.empty();
}

std::optional<HeldAudioElsewhere> write_held_in_data_folder(IncrementalAudioSaver& saver, std::stop_token stop) {
  if (!only_files_refused(saver) || saver.fallback_root.empty() || stop.stop_requested()) return std::nullopt;
  HeldAudioElsewhere elsewhere;
  auto made = fallback_folder_for(saver.fallback_root, saver.meeting_folder, recovery_record_of(saver));
  if (!made) {
    elsewhere.error = made.error();
    VL_ERROR(kExitCheckpointTarget, "Failed to save the held audio in the data folder: {}", elsewhere.error);
    return elsewhere;
  }
  elsewhere.folder = *made;
  // Its record is kept current with every file written there, as the meeting folder's is.
  const auto named = read_recovery_record(*made);
  // A second call for the same meeting may find its record already in the list; adding another
  // would leave two objects writing one file. A record that cannot be opened does not stop the
  // audio from being written.
  const bool kept = std::any_of(saver.records.begin(), saver.records.end(),
                                [&](const auto& record) { return record->dir() == *made; });
  if (!kept) {
    if (auto record = RecoveryRecordFile::open(*made, named ? named->meeting_folder : std::string()); record) {
      saver.records.push_back(std::make_shared<RecoveryRecordFile>(std::move(*record)));
    }
  }
  const auto own = saver.checkpoints_dir;
  const auto saved_before = saver.saved_samples;
  // write_held writes to whatever checkpoints_dir names, so it is pointed at the data folder for
  // this one call. It must be put back before returning: record_unwritten_audio and the
  // finalisation read it as the meeting folder's.
  saver.checkpoints_dir = *made;
  auto written = saver.write_held(stop);
  saver.checkpoints_dir = own;
  // Only this call's share counts: saved_samples going from 480000 to 720000 at 48000 Hz gives 5.0
  // seconds.
  elsewhere.seconds = static_cast<double>(saver.saved_samples - saved_before) / saver.sample_rate;
  if (elsewhere.seconds > 0.0) {
    VL_WARN(kExitCheckpointTarget,
            "Saved {:.2f}s of held audio in the data folder, as the meeting folder refused it: {}", elsewhere.seconds,
            made->string());
  }
  // A failure part way leaves both seconds and error set, so callers have to check the two
  // separately.
  if (!written) {
    elsewhere.error = written.error();
    VL_ERROR(kExitCheckpointTarget, "Failed to save the held audio in the data folder: {}", elsewhere.error);
  }
  return elsewhere;
}

bool record_unwritten_audio(const IncrementalAudioSaver& saver, double seconds) {
  const auto record = recovery_record_of(saver, seconds);
  auto in_meeting_folder = rewrite_recovery_record(saver.checkpoints_dir, record);
  if (in_meeting_folder) {
    VL_ERROR(kExitCheckpointTarget, "{:.2f}s of the recording were never written; recorded for the recovery in {}",
             seconds, saver.checkpoints_dir.string());
    return true;
  }
  // Kept so that the final log line can give both causes when the data folder refuses the record
  // too.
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
  // Counted before saving, since the save changes what the saver holds and the log lines below
  // need the earlier figure.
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
  const auto elsewhere = write_held_in_data_folder(saver, stop);
  // Set even when only some files went there; the early return below needs an empty error as well.
  if (elsewhere && elsewhere->seconds > 0.0) outcome.written_elsewhere = elsewhere->folder;
  if (elsewhere && elsewhere->error.empty()) {
    VL_WARN(kExitCheckpointTarget, "Saved {} buffered samples before exit, the meeting folder refusing them", samples);
    return outcome;
  }
  // An encode stopped at the exit's limit was given up; what it held is known all the same.
  outcome.finished = !stop.stop_requested();
  outcome.unwritten_seconds = static_cast<double>(saver.samples_in_no_file()) / saver.sample_rate;
  (void)record_unwritten_audio(saver, outcome.unwritten_seconds);
  return outcome;
}

}  // namespace velmora::audio
