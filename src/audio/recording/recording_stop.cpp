#include "audio/recording/recording_stop.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "audio/recording/recording_manager.h"
#include "audio/recording/recording_start.h"
#include "audio/recording/recording_stop_listeners.h"
#include "audio/recording/transcript_listener.h"
#include "audio/recording_flag.h"
#include "audio/saving/finalisation.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/live_state.h"
#include "core/file_io.h"
#include "core/free_memory.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/thread.h"
#include "core/unicode.h"
#include "database/app_state.h"
#include "database/transcript_config.h"
#include "notifications/recording_notifier.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
#include "platform/tray/tray_refresher.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kRecordingStopTarget = "app_lib::audio::recording_commands";
constexpr const char* kProgressEvent = "recording-shutdown-progress";

// Serialises whole stop sequences.
std::mutex& stop_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// One stage's progress; a failed emit is ignored.
void emit_stage(core::EventSink& events, const char* stage, const char* message, int progress) {
  Json payload = Json::object();
  payload["message"] = message;
  payload["progress"] = progress;
  payload["stage"] = stage;
  (void)events.emit(kProgressEvent, payload);
}

// The stored transcription provider, or none when it cannot be read within `limit`.
std::optional<std::string> configured_provider(core::AppHandle& app, std::chrono::milliseconds limit) {
  auto state = app.state.get<database::AppState>();
  auto read = app.runtime->spawn_blocking([&app, state]() -> std::expected<database::TranscriptConfig, std::string> {
    if (!state) return std::unexpected(std::string("Database not initialized"));
    return database::get_transcript_config(app, *state);
  });
  auto config = read.wait_for(limit);
  if (!config) {
    if (config.error().kind == core::TaskError::Kind::TimedOut) {
      VL_WARN(kRecordingStopTarget, "⏱️ Transcript config timeout (30s), continuing shutdown");
    } else {
      VL_WARN(kRecordingStopTarget, "⚠️ Failed to get transcript config: {}", config.error().message);
    }
    return std::nullopt;
  }
  if (!*config) {
    VL_WARN(kRecordingStopTarget, "⚠️ Failed to get transcript config: {}", config->error());
    return std::nullopt;
  }
  return (*config)->provider;
}

void unload_parakeet() {
  VL_INFO(kRecordingStopTarget, "🦜 Unloading Parakeet model...");
  auto engine = parakeet_engine::current_parakeet_engine();
  if (!engine) {
    VL_WARN(kRecordingStopTarget, "⚠️ No Parakeet engine found to unload model");
    return;
  }
  const std::string model = transcription::get_current_parakeet_model(*engine).value_or("unknown");
  VL_INFO(kRecordingStopTarget, "Current Parakeet model before unload: '{}'", model);
  // An import or a retranscription that holds the engine keeps its model.
  auto unloaded = parakeet_engine::unload_parakeet_model_unless_used(*engine);
  if (!unloaded) {
    VL_INFO(kRecordingStopTarget, "Parakeet model '{}' stays loaded: in use by {}", model, unloaded.error());
  } else if (*unloaded) {
    VL_INFO(kRecordingStopTarget, "✅ Parakeet model '{}' unloaded successfully", model);
  } else {
    VL_WARN(kRecordingStopTarget, "⚠️ Failed to unload Parakeet model '{}'", model);
  }
}

// What the recording's threads freed (the pipeline's and the saver's buffers, the
// detector's and the speech model's sessions) goes back to the system; the allocator
// would keep it for the program's idle time otherwise.
void release_recording_memory() {
  const auto released = core::release_free_memory();
  constexpr double kMiB = 1024.0 * 1024.0;
  VL_INFO(kRecordingStopTarget, "Returned freed memory to the system: resident {:.1f} MiB -> {:.1f} MiB",
          static_cast<double>(released.resident_before) / kMiB, static_cast<double>(released.resident_after) / kMiB);
}

// The live transcription task: waited for (with repeated progress) up to the limit.
void drain_live_transcription(core::AppHandle& app, const StopLimits& limits) {
  std::optional<transcription::TranscriptionTask> task = std::exchange(*transcription::lock_transcription_task(), std::nullopt);
  if (!task) {
    VL_INFO(kRecordingStopTarget, "ℹ️ No live transcription task found; post-call processing will handle transcription");
    return;
  }
  TranscriptionWaitProgress progress(app.events, limits.progress_interval);
  auto ended = task->wait_for(limits.transcription_wait);
  if (ended) {
    VL_INFO(kRecordingStopTarget, "✅ ALL transcription chunks processed successfully - no data lost");
  } else if (ended.error().kind == core::TaskError::Kind::TimedOut) {
    // The task runs on by itself; its later transcript events still go out.
    VL_WARN(kRecordingStopTarget, "⏱️ Transcription timeout (10 minutes) reached, continuing shutdown to prevent indefinite hang");
  } else {
    VL_WARN(kRecordingStopTarget, "⚠️ Transcription task completed with error: {}", ended.error().message);
  }
  progress.cancel();
}

// The last progress message: success only when the finalisation did not fail.
const char* completion_message(const SaveOutcome& saved) {
  if (saved.kind != SaveOutcome::Kind::Failed) return "Recording stopped successfully";
  if (saved.unsaved) return "Recording stopped, but its audio could not be saved";
  return "Recording stopped, but its meeting folder could not be completed";
}

// `save_failure` of `recording-stopped`: the failure, the checkpoints kept for the
// recovery with their seconds (in the meeting folder, and those the data folder took),
// and the seconds never written.
Json save_failure_json(const std::string& error, const UnsavedAudio& unsaved) {
  Json kept = Json::array();
  for (const auto& checkpoint : unsaved.kept) kept.push_back({{"file", checkpoint.file}, {"seconds", checkpoint.seconds}});
  Json failure = Json::object();
  failure["checkpoints_folder"] = core::lossy_utf8(unsaved.checkpoints_dir.string());
  failure["error"] = error;
  failure["kept_checkpoints"] = std::move(kept);
  failure["kept_seconds"] = unsaved.kept_seconds;
  failure["kept_elsewhere"] = unsaved.kept_elsewhere
                                  ? Json{{"folder", core::lossy_utf8(unsaved.kept_elsewhere->string())},
                                         {"seconds", unsaved.kept_elsewhere_seconds}}
                                  : Json(nullptr);
  failure["unwritten_seconds"] = unsaved.unwritten_seconds ? Json(*unsaved.unwritten_seconds) : Json(nullptr);
  return failure;
}

std::expected<StopOutcome, std::string> shutdown_locked(core::AppHandle& app, const StopLimits& limits) {
  if (!IS_RECORDING.load()) {
    VL_INFO(kRecordingStopTarget, "Recording was not active");
    return StopOutcome{};
  }

  emit_stage(*app.events, "stopping_audio", "Stopping audio capture...", 20);
  // The manager goes from the slot of the running recording to the one of the recording
  // being stopped, where the program's exit still finds the audio its saver holds; it is
  // destroyed once the folder is finalised (or on any way out).
  RecordingManager* manager = nullptr;
  {
    // Out of the slot, the recording still takes the words its transcription finishes.
    auto slot = RECORDING_MANAGER.lock();
    auto stopping = stopping_manager().lock();
    *stopping = std::move(*slot);
    manager = stopping->get();
    if (manager) take_late_transcripts(*manager);
  }
  struct StoppingManagerRelease {
    ~StoppingManagerRelease() { (void)stopping_manager().take(); }
  } stopping_manager_release;
  // Ends the intake on every way out, before the manager goes.
  struct LateTranscriptsEnd {
    ~LateTranscriptsEnd() { end_late_transcripts(); }
  } late_transcripts_end;
  std::optional<double> active_duration;
  if (!manager) {
    VL_WARN(kRecordingStopTarget, "No recording manager found to stop");
  } else {
    // Before the clean-up clears the start time.
    active_duration = manager->state()->active_seconds();
    VL_INFO(kRecordingStopTarget, "🚀 Using FORCE FLUSH to eliminate pipeline accumulation delays");
    manager->stop_with_flush(limits.transcript_write);
  }

  emit_stage(*app.events, "processing_transcripts", "Processing remaining transcript chunks...", 40);
  drain_live_transcription(app, limits);
  // The transcription has ended, or the wait for it gave up: what has arrived is the
  // transcript, and the file holds all of it before the final save writes it again.
  if (auto id = std::exchange(*lock_transcript_listener_id(), std::nullopt)) app.events->unlisten(*id);
  end_late_transcripts();
  if (manager && manager->transcript_writer()) (void)manager->transcript_writer()->wait_idle(limits.transcript_write);

  emit_stage(*app.events, "unloading_model", "Unloading speech recognition model...", 70);
  if (configured_provider(app, limits.config_read) == "parakeet") {
    unload_parakeet();
  } else {
    VL_WARN(kRecordingStopTarget, "⚠️ Unknown transcription provider, no model unload performed");
  }

  emit_stage(*app.events, "finalizing", "Finalizing recording and cleaning up resources...", 90);
  Json folder_path = nullptr;
  Json meeting_name = nullptr;
  SaveOutcome saved;
  if (manager) {
    RecordingSaver& saver = manager->recording_saver();
    if (auto folder = saver.meeting_folder.get()) folder_path = core::lossy_utf8(folder->string());
    if (auto name = saver.meeting_name.get()) meeting_name = *name;
    FinalisationLimits finalisation;
    finalisation.deadline = Clock::now() + limits.finalisation;
    saved = save_recording_with_transcripts(saver, app, active_duration, finalisation);
    if (Clock::now() >= finalisation.deadline) {
      VL_WARN(kRecordingStopTarget, "⏱️ File I/O timeout (5 minutes) reached during save, continuing shutdown");
    } else if (saved.kind == SaveOutcome::Kind::Failed) {
      VL_ERROR(kRecordingStopTarget, "The recording could not be saved completely: {}", saved.text);
    } else {
      VL_INFO(kRecordingStopTarget, "✅ Recording data saved successfully during cleanup");
    }
    manager = nullptr;
    (void)stopping_manager().take();
  } else {
    VL_INFO(kRecordingStopTarget, "ℹ️ No recording manager available for cleanup");
  }
  release_recording_memory();
  // The mode is read before the flag is cleared: a start that slips in afterwards sets
  // the mode of its own recording.
  const bool live = *transcription::lock_live_processing_flag();
  IS_RECORDING.store(false);
  // Whoever keeps something for the recording forgets it before anyone hears of the stop.
  notify_recording_stopped();

  emit_stage(*app.events, "complete", completion_message(saved), 100);
  Json stopped = Json::object();
  stopped["folder_path"] = std::move(folder_path);
  stopped["meeting_name"] = std::move(meeting_name);
  stopped["message"] = "Recording stopped - frontend will save after all transcripts received";
  stopped["processing_mode"] = live ? "live_beta" : "post_call";
  // Only when the audio did not reach audio.mp4: what the meeting folder keeps.
  if (saved.unsaved) stopped["save_failure"] = save_failure_json(saved.text, *saved.unsaved);
  if (auto sent = app.events->emit("recording-stopped", stopped); !sent) return std::unexpected(sent.error());
  platform::update_tray_menu(app);
  StopOutcome outcome;
  if (saved.kind == SaveOutcome::Kind::Failed) outcome.save_failure = saved.text;
  return outcome;
}

}  // namespace

TranscriptionWaitProgress::TranscriptionWaitProgress(std::shared_ptr<core::EventSink> events,
                                                     std::chrono::milliseconds interval) {
  thread_ = core::start_thread("stop-progress", [events = std::move(events), interval](std::stop_token stop) {
    const auto began = Clock::now();
    for (auto next = began + interval;; next += interval) {
      if (core::sleep_until(next, stop)) return;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
      Json payload = Json::object();
      payload["detailed"] = true;
      payload["elapsed_seconds"] = seconds;
      payload["message"] = "Processing transcripts... (" + std::to_string(seconds) + "s elapsed)";
      payload["progress"] = 40;
      payload["stage"] = "processing_transcripts";
      (void)events->emit(kProgressEvent, payload);
    }
  });
}

void TranscriptionWaitProgress::cancel() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

std::expected<void, std::string> show_stop_notification(core::AppHandle& app, const StopOutcome& outcome) {
  if (outcome.save_failure) return notifications::show_recording_not_saved_notification(app, *outcome.save_failure);
  return notifications::show_recording_stopped_notification(app);
}

std::expected<StopOutcome, std::string> shutdown_recording(core::AppHandle& app, const std::string& /*save_path*/,
                                                           const StopLimits& limits) {
  // A start under way would publish its recording after this stop found none.
  wait_for_start_in_progress();
  std::lock_guard lock(stop_mutex());
  return shutdown_locked(app, limits);
}

void stop_recording_ended_by_capture(core::AppHandle& app, std::weak_ptr<const RecordingState> ended,
                                     const StopLimits& limits) {
  // The recording may still be starting (an error while its streams open).
  wait_for_start_in_progress();
  std::expected<StopOutcome, std::string> stopped;
  {
    std::lock_guard lock(stop_mutex());
    bool active = false;
    {
      auto state = ended.lock();
      auto slot = RECORDING_MANAGER.lock();
      active = IS_RECORDING.load() && state && *slot && (*slot)->state() == state;
    }
    if (!active) {
      VL_INFO(kRecordingStopTarget, "The recording whose capture ended is no longer active; nothing to stop");
      return;
    }
    VL_WARN(kRecordingStopTarget, "Recording capture ended after an audio error; stopping the recording");
    stopped = shutdown_locked(app, limits);
  }
  if (!stopped) {
    VL_ERROR(kRecordingStopTarget, "Failed to stop audio recording: {}", stopped.error());
    platform::update_tray_menu(app);
    return;
  }
  if (auto shown = show_stop_notification(app, *stopped); !shown) {
    VL_ERROR(kRecordingStopTarget, "Failed to show recording stopped notification: {}", shown.error());
  }
  // Nobody on the pages asked for this stop: the main window saves the meeting as after
  // a stop from outside it.
  if (auto sent = app.events->emit_to("main", "recording-stop-complete", true); !sent) {
    VL_WARN(kRecordingStopTarget, "Main window was unavailable for recording-stop-complete event: {}", sent.error());
  }
}

std::expected<void, std::string> stop_recording(core::AppHandle& app, const std::string& save_path,
                                                const StopLimits& limits) {
  VL_INFO(kRecordingStopTarget, "Attempting to stop recording...");
  // A start under way would publish its recording after this stop found none: the stop
  // waits for it and then stops what it started.
  wait_for_start_in_progress();
  std::expected<StopOutcome, std::string> stopped;
  {
    // A stop that waited here for another finds the recording gone and stays silent.
    std::lock_guard lock(stop_mutex());
    if (!IS_RECORDING.load()) {
      VL_INFO(kRecordingStopTarget, "Recording is already stopped");
      return {};
    }
    stopped = shutdown_locked(app, limits);
  }
  if (!stopped) {
    VL_ERROR(kRecordingStopTarget, "Failed to stop audio recording: {}", stopped.error());
    platform::update_tray_menu(app);
    return std::unexpected("Failed to stop recording: " + stopped.error());
  }
  platform::update_tray_menu(app);

  const fs::path parent = fs::path(save_path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    const auto status = fs::status(parent, ec);
    if (ec || status.type() == fs::file_type::not_found) {
      VL_INFO(kRecordingStopTarget, "Creating directory: {}", core::lossy_utf8(parent.string()));
      if (auto made = core::make_private_folders(parent); !made) {
        return std::unexpected("Failed to create save directory: " + core::os_error_text(made.error()));
      }
    }
  }

  if (auto shown = show_stop_notification(app, *stopped); !shown) {
    VL_ERROR(kRecordingStopTarget, "Failed to show recording stopped notification: {}", shown.error());
  } else {
    VL_INFO(kRecordingStopTarget, "Successfully showed recording stopped notification");
  }
  return {};
}

}  // namespace velmora::audio
