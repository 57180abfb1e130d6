#include "audio/saving/finalisation.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/ffmpeg/probe.h"
#include "audio/saving/checkpoint_names.h"
#include "audio/saving/exit_checkpoint.h"
#include "core/log.h"
#include "core/time_format.h"

namespace velmora::audio {
namespace {

constexpr const char* kFinalisationTarget = "app_lib::audio::recording_saver";

SaveOutcome failed(std::string text) { return {SaveOutcome::Kind::Failed, std::move(text), std::nullopt}; }

// A failure that left the audio in the checkpoints on disk, if anywhere: in the meeting
// folder's, and in the data folder's (`elsewhere`) where the meeting folder refused
// them. Of the `recorded_seconds` the saver took (none: not known), what they do not
// hold is lost. With `saver` (its lock held) the seconds lost are also recorded for the
// recovery.
SaveOutcome audio_failed(std::string text, const std::filesystem::path& checkpoints_dir,
                         std::optional<double> recorded_seconds, const IncrementalAudioSaver* saver = nullptr,
                         const std::optional<HeldAudioElsewhere>& elsewhere = std::nullopt) {
  UnsavedAudio unsaved;
  unsaved.checkpoints_dir = checkpoints_dir;
  unsaved.kept = list_kept_checkpoints(checkpoints_dir);
  for (const auto& kept : unsaved.kept) unsaved.kept_seconds += kept.seconds;
  if (elsewhere && elsewhere->seconds > 0.0) {
    unsaved.kept_elsewhere = elsewhere->folder;
    // Measured as those of the meeting folder are: what the files play.
    for (const auto& kept : list_kept_checkpoints(elsewhere->folder)) unsaved.kept_elsewhere_seconds += kept.seconds;
  }
  if (recorded_seconds) {
    unsaved.unwritten_seconds =
        std::max(0.0, *recorded_seconds - unsaved.kept_seconds - unsaved.kept_elsewhere_seconds);
  }
  const auto& unwritten_seconds = unsaved.unwritten_seconds;
  VL_ERROR(kFinalisationTarget, "Audio kept for recovery: {} checkpoints, {:.2f}s, in {}{}; not written: {}",
           unsaved.kept.size(), unsaved.kept_seconds, checkpoints_dir.string(),
           unsaved.kept_elsewhere
               ? fmt::format(", and {:.2f}s in {}", unsaved.kept_elsewhere_seconds, unsaved.kept_elsewhere->string())
               : std::string(),
           unwritten_seconds ? fmt::format("{:.2f}s", *unwritten_seconds) : std::string("unknown"));
  // The recovery, which may run much later, then says the meeting is incomplete.
  if (saver && unwritten_seconds && *unwritten_seconds > 0.0) (void)record_unwritten_audio(*saver, *unwritten_seconds);
  return {SaveOutcome::Kind::Failed, std::move(text), std::move(unsaved)};
}

std::string duration_text(const std::optional<double>& d) { return d ? fmt::format("{}", *d) : "none"; }

}  // namespace

std::vector<KeptCheckpoint> list_kept_checkpoints(const std::filesystem::path& checkpoints_dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(checkpoints_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Only what the recording wrote: a link put in a checkpoint's place is no audio of it.
    std::error_code type_ec;
    const bool regular = it->symlink_status(type_ec).type() == std::filesystem::file_type::regular;
    if (regular && is_checkpoint_file(it->path())) files.push_back(it->path());
  }
  std::vector<KeptCheckpoint> kept;
  for (const auto& file : order_checkpoints(std::move(files))) {
    auto length = ffmpeg::read_media_length(file);
    kept.push_back({file.filename().string(), length ? length->seconds : 0.0});
  }
  return kept;
}

SaveOutcome stop_and_save(RecordingSaver& saver, core::AppHandle& app, std::optional<double> duration,
                          const FinalisationLimits& limits) {
  VL_INFO(kFinalisationTarget, "Stopping recording saver");
  // Everything the pipeline queued before its end is saved first: the task drains the
  // channel up to its end (the pipeline has ended by now), which may take a checkpoint
  // encode or two. Only then is the flag cleared.
  auto wait_end = std::min(limits.deadline, std::chrono::steady_clock::now() + limits.saver_end_wait);
  if (!saver.wait_for_saver_task_end(wait_end, limits.stop)) {
    VL_WARN(kFinalisationTarget, "Recording saver task did not end within {} ms; audio still queued for it is not saved",
            limits.saver_end_wait.count());
  }
  saver.recording_flag->set(false);

  auto shared = saver.checkpoint_saver.get();
  if (!shared) {
    VL_INFO(kFinalisationTarget, "⚠️  No audio saver initialized (auto-save was disabled) - skipping audio finalization");
    VL_INFO(kFinalisationTarget, "✅ Transcripts and metadata already saved incrementally");
    return {SaveOutcome::Kind::NotSaved, {}, std::nullopt};
  }

  std::filesystem::path output;
  double saved_seconds = 0.0;
  {
    auto lock = shared->lock_until(limits.deadline, limits.stop);
    if (!lock.owns_lock()) {
      saver.last_checkpoint_done.set();  // nothing more will be written of it
      return audio_failed("Failed to finalize audio: gave up waiting for the audio saver", shared->saver.checkpoints_dir,
                          std::nullopt);
    }
    IncrementalAudioSaver& checkpoints = shared->saver;
    // A last checkpoint whose file the meeting folder refused goes where the exit puts
    // it, before an exit that comes meanwhile is told that nothing is left to write.
    std::optional<HeldAudioElsewhere> elsewhere;
    auto finalized = checkpoints.finalize(limits.stop, [&] {
      elsewhere = write_held_in_data_folder(checkpoints, limits.stop);
      saver.last_checkpoint_done.set();
    });
    if (!finalized) {
      VL_ERROR(kFinalisationTarget, "❌ Failed to finalize incremental saver: {}", finalized.error());
      // What reached no file of the meeting folder (held, or in the data folder).
      const auto taken = checkpoints.saved_samples + checkpoints.unsaved_samples();
      // A recording that brought no audio at all lost none either.
      if (taken == 0) return failed("Failed to finalize audio: " + finalized.error());
      return audio_failed("Failed to finalize audio: " + finalized.error(), checkpoints.checkpoints_dir,
                          static_cast<double>(taken) / checkpoints.sample_rate, &checkpoints, elsewhere);
    }
    output = *finalized;
    saved_seconds = static_cast<double>(checkpoints.saved_samples) / checkpoints.sample_rate;
    VL_INFO(kFinalisationTarget, "✅ Successfully finalized audio: {}", output.string());
  }

  auto folder = saver.meeting_folder.get();
  if (folder) {
    if (auto written = write_transcripts_json(*saver.transcript_history, *folder); !written) {
      VL_ERROR(kFinalisationTarget, "❌ Failed to write final transcripts: {}", written.error());
      return failed("Failed to save transcripts: " + written.error());
    }
    auto transcript = *folder / "transcripts.json";
    std::error_code ec;
    if (!std::filesystem::exists(transcript, ec)) {
      VL_ERROR(kFinalisationTarget, "❌ Transcript file was not created at: {}", transcript.string());
      return failed("Transcript file verification failed");
    }
    VL_INFO(kFinalisationTarget, "✅ Transcripts saved and verified at: {}", transcript.string());
  }

  auto metadata = saver.metadata.get();
  if (folder && metadata) {
    // What "audio.mp4" plays: the recording's time less what never reached the saver.
    std::optional<double> seconds = saved_seconds;
    if (duration && std::abs(*duration - saved_seconds) > 1.0) {
      VL_WARN(kFinalisationTarget, "The saved audio lasts {:.2f}s of the {:.2f}s recorded", saved_seconds, *duration);
    }
    metadata->status = "completed";
    metadata->completed_at = core::format_rfc3339_auto_utc(saver.clock().now());
    metadata->duration_seconds = seconds;
    if (auto written = write_meeting_metadata(*folder, *metadata); !written) {
      VL_ERROR(kFinalisationTarget, "❌ Failed to update metadata to completed: {}", written.error());
      return failed("Failed to update metadata: " + written.error());
    }
    VL_INFO(kFinalisationTarget, "✅ Metadata updated with duration: {}s", duration_text(seconds));
  }
  // The folder says that it is finished: the checkpoints are no longer needed. (A process
  // that ends before this leaves them beside the whole audio.mp4, which the next start
  // and the recovery keep.)
  if (auto lock = shared->lock_until(limits.deadline, limits.stop); lock.owns_lock())
    shared->saver.remove_checkpoints();

  core::Json payload = core::Json::object();
  payload["audio_file"] = output.string();
  payload["meeting_folder"] = folder ? core::Json(folder->string()) : core::Json(nullptr);
  auto name = saver.meeting_name.get();
  payload["meeting_name"] = name ? core::Json(*name) : core::Json(nullptr);
  payload["transcript_file"] = folder ? core::Json((*folder / "transcripts.json").string()) : core::Json(nullptr);
  if (app.events) {
    if (auto sent = app.events->emit("recording-saved", payload); !sent) {
      VL_WARN(kFinalisationTarget, "Failed to emit recording-saved event: {}", sent.error());
    }
  }

  {
    std::lock_guard lock(saver.transcript_history->mutex);
    saver.transcript_history->segments.clear();
  }
  return {SaveOutcome::Kind::Saved, output.string(), std::nullopt};
}

SaveOutcome save_recording_with_transcripts(RecordingSaver& saver, core::AppHandle& app,
                                            std::optional<double> duration, const FinalisationLimits& limits) {
  VL_DEBUG(kFinalisationTarget, "Saving recording with transcript chunks");
  VL_INFO(kFinalisationTarget, "Recording duration from state: {}s", duration_text(duration));
  auto outcome = stop_and_save(saver, app, duration, limits);
  switch (outcome.kind) {
    case SaveOutcome::Kind::Failed: VL_ERROR(kFinalisationTarget, "Failed to save recording: {}", outcome.text); break;
    case SaveOutcome::Kind::Saved: VL_INFO(kFinalisationTarget, "Recording saved successfully to: {}", outcome.text); break;
    case SaveOutcome::Kind::NotSaved:
      VL_DEBUG(kFinalisationTarget, "Recording not saved (auto-save disabled or no audio data)");
      break;
  }
  VL_DEBUG(kFinalisationTarget, "Recording save operation completed");
  return outcome;
}

}  // namespace velmora::audio
