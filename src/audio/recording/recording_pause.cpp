/*
 * Pauses and resumes the running recording and answers questions about its state, folder, name and
 * transcript. Pause and resume check `IS_RECORDING`, then lock `RECORDING_MANAGER` and change the
 * manager's `RecordingState`; an event and a tray refresh follow a successful change. The queries
 * read through the same slot, so they wait while a reconnection attempt holds it. Once a stop has
 * moved the manager out, they answer as if there were none, even though `IS_RECORDING` is still
 * set.
 */
#include "audio/recording/recording_pause.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "audio/recording_flag.h"
#include "audio/recording/recording_manager.h"
#include "core/log.h"
#include "core/unicode.h"
#include "platform/tray/tray_refresher.h"

namespace velmora::audio {
namespace {

using core::Json;

constexpr const char* kRecordingPauseTarget = "app_lib::audio::recording_commands";
constexpr const char* kPauseManagerTarget = "app_lib::audio::recording_manager";

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A number, or null when it is not finite (as the JSON writer of the front end's
// answers has it).
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
Json optional_number(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }

// The running pause in seconds, or none when not paused.
std::optional<double> current_pause(const RecordingState& state) {
  // The flag and the start time are two separate reads, so a start time that is already gone also
  // gives none. With a pause begun at 100 s on the steady clock and a reading of 112.5 s now, the
  // result is 12.5.
  if (!state.is_paused.load()) return std::nullopt;
  auto began = state.pause_start.get();
  if (!began) return std::nullopt;
  return seconds(state.clock().steady_now() - *began);
}

std::expected<void, std::string> emit_message(core::AppHandle& app, const char* event, const char* message) {
  Json payload = Json::object();
  payload["message"] = message;
  return app.events->emit(event, payload);
}

}  // namespace

// The slot stays locked to the end, so a stop cannot take the manager away between the state
// change, the event and the tray refresh. Whether the state can be paused is left to its own
// `pause()`, whose error is passed on unchanged.
std::expected<void, std::string> pause_active_recording(core::AppHandle& app) {
  VL_INFO(kRecordingPauseTarget, "Pausing recording");
  if (!IS_RECORDING.load()) return std::unexpected(std::string("No recording is currently active"));
  auto slot = RECORDING_MANAGER.lock();
  if (!*slot) return std::unexpected(std::string("No recording manager found"));
  VL_INFO(kPauseManagerTarget, "Pausing recording");
  if (auto paused = (*slot)->state()->pause(); !paused) return paused;
  // The state is already paused here: an error from the event is returned with the pause still in
  // force.
  if (auto sent = emit_message(app, "recording-paused", "Recording paused"); !sent) return sent;
  platform::update_tray_menu(app);
  VL_INFO(kRecordingPauseTarget, "Recording paused successfully");
  return {};
}

std::expected<void, std::string> resume_active_recording(core::AppHandle& app) {
  VL_INFO(kRecordingPauseTarget, "Resuming recording");
  if (!IS_RECORDING.load()) return std::unexpected(std::string("No recording is currently active"));
  auto slot = RECORDING_MANAGER.lock();
  if (!*slot) return std::unexpected(std::string("No recording manager found"));
  VL_INFO(kPauseManagerTarget, "Resuming recording");
  // This reference is good only while `slot` is held, since the lock keeps the manager in place.
  RecordingState& state = *(*slot)->state();
  // Tested before the pause flag, so a state that has stopped gets this error whether or not it
  // was paused.
  if (!state.is_recording.load()) return std::unexpected(std::string("Cannot resume when not recording"));
  if (!state.is_paused.load()) return std::unexpected(std::string("Recording is not paused!"));
  if (auto resumed = state.resume(); !resumed) return resumed;
  if (auto sent = emit_message(app, "recording-resumed", "Recording resumed"); !sent) return sent;
  platform::update_tray_menu(app);
  VL_INFO(kRecordingPauseTarget, "Recording resumed successfully");
  return {};
}

std::optional<double> active_recording_duration(const RecordingState& state) { return state.active_seconds(); }

Json get_recording_state() {
  // Read before the slot and independent of it: during a stop the answer can have `is_recording`
  // true beside `is_active` false and null durations.
  const bool recording = IS_RECORDING.load();
  auto slot = RECORDING_MANAGER.lock();
  Json answer = Json::object();
  if (!*slot) {
    answer["active_duration"] = nullptr;
    answer["current_pause_duration"] = nullptr;
    answer["is_active"] = false;
    answer["is_paused"] = false;
    answer["is_recording"] = recording;
    answer["recording_duration"] = nullptr;
    answer["total_pause_duration"] = 0.0;
    return answer;
  }
  const RecordingState& state = *(*slot)->state();
  const bool paused = state.is_paused.load();
  answer["active_duration"] = optional_number(active_recording_duration(state));
  answer["current_pause_duration"] = optional_number(current_pause(state));
  // Uses the state's own flag, not `IS_RECORDING`. A paused recording therefore reports
  // `is_active` false with `is_recording` true.
  answer["is_active"] = state.is_recording.load() && !paused;
  answer["is_paused"] = paused;
  answer["is_recording"] = recording;
  answer["recording_duration"] = optional_number(state.elapsed_seconds());
  answer["total_pause_duration"] = number(state.total_pause_seconds());
  return answer;
}

bool is_recording_paused() {
  auto slot = RECORDING_MANAGER.lock();
  return *slot && (*slot)->state()->is_paused.load();
}

bool is_recording() { return IS_RECORDING.load(); }

// None stands for two cases: no manager in the slot, or a manager without a meeting folder.
std::optional<std::string> get_meeting_folder_path() {
  auto slot = RECORDING_MANAGER.lock();
  if (!*slot) return std::nullopt;
  auto folder = (*slot)->recording_saver().meeting_folder.get();
  if (!folder) return std::nullopt;
  return core::lossy_utf8(folder->string());
}

std::optional<std::string> get_recording_meeting_name() {
  auto slot = RECORDING_MANAGER.lock();
  if (!*slot) return std::nullopt;
  return (*slot)->recording_saver().meeting_name.get();
}

Json get_transcript_history() {
  // The segments are copied under the locks, slot first and then history, and the JSON is built
  // after both are released, so a long transcript does not hold up the listener that adds to it.
  // An empty slot gives an empty array, not null.
  std::vector<TranscriptFileSegment> segments;
  {
    auto slot = RECORDING_MANAGER.lock();
    if (*slot) {
      auto& history = *(*slot)->recording_saver().transcript_history;
      std::lock_guard lock(history.mutex);
      segments = history.segments;
    }
  }
  Json answer = Json::array();
  for (const auto& segment : segments) {
    Json entry = Json::object();
    entry["id"] = segment.id;
    entry["text"] = segment.text;
    entry["audio_start_time"] = number(segment.audio_start_time);
    entry["audio_end_time"] = number(segment.audio_end_time);
    entry["duration"] = number(segment.duration);
    entry["display_time"] = segment.display_time;
    // Confidence goes through `core::json_f32` instead of `number`, so the check for a finite
    // value is repeated here.
    entry["confidence"] = std::isfinite(segment.confidence) ? core::json_f32(segment.confidence) : Json(nullptr);
    entry["sequence_id"] = segment.sequence_id;
    answer.push_back(std::move(entry));
  }
  return answer;
}

}  // namespace velmora::audio
