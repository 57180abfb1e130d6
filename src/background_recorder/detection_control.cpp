/*
 * Carries out the user's decisions on detection: switching the detector on and off, and answering
 * the recording and stop prompts. The detector slot in the shared state holds the running poll's
 * handle, which is how a stop reaches it. Accepting a prompt ties the detected meeting to the
 * recording before starting it; dismissing one puts its key on cool-down. Each function copies or
 * changes one locked field at a time, then calls into windows or recording control.
 */
#include "background_recorder/detection_control.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "background_recorder/background_recorder_state.h"
#include "background_recorder/background_start_stop.h"
#include "background_recorder/detector_platform.h"
#include "background_recorder/meeting_detector.h"
#include "background_recorder/prompt_windows.h"
#include "background_recorder/settings.h"
#include "core/log.h"
#include "core/unicode.h"

namespace velmora::background_recorder {
namespace {

std::expected<BackgroundRecordingSettings, std::string> load_for_command(core::AppHandle& app) {
  auto settings = load_background_recording_settings(app);
  if (!settings) return std::unexpected("Failed to load background recording settings: " + settings.error());
  return settings;
}

// Counts an accept in `prompt_start_in_progress` for as long as it runs, however it ends.
struct PromptStartGuard {
  // Dereferences the state unchecked, so callers must pass a non-null pointer. A count rather than
  // a flag lets accepts overlap: two take it from 0 to 2, and the first to finish leaves 1, still
  // showing a start in progress.
  explicit PromptStartGuard(std::shared_ptr<BackgroundRecorderState> s) : state(std::move(s)) {
    ++*state->prompt_start_in_progress.lock();
  }
  PromptStartGuard(const PromptStartGuard&) = delete;
  PromptStartGuard& operator=(const PromptStartGuard&) = delete;
  ~PromptStartGuard() { --*state->prompt_start_in_progress.lock(); }
  std::shared_ptr<BackgroundRecorderState> state;
};

}  // namespace

std::expected<void, std::string> start_meeting_detector(core::AppHandle& app) {
  auto settings = load_for_command(app);
  if (!settings) return std::unexpected(settings.error());
  // With detection disabled in the settings this succeeds without starting anything or touching
  // the status.
  if (!settings->meeting_detection_enabled) return {};
  auto state = app.state.get<BackgroundRecorderState>();
  if (!state) return std::unexpected(std::string("Failed to lock meeting detector task: no detector state"));
  std::optional<BackgroundTaskHandle> started;
  {
    // Check and store share one lock, so concurrent starts launch a single poll. A later start
    // finds the slot taken and only refreshes the status.
    auto task = state->detector_task.lock();
    if (!*task) {
      // Recorded before the first cycle runs, so that a stop in between finds it.
      started = BackgroundTaskHandle();
      *task = started;
    }
  }
  if (started) {
    VL_INFO(kLogTarget, "meeting-detection polling task started");
    auto scheduler = detector_platform_of(app).scheduler;
    // The poll keeps a plain pointer, so the app handle must outlive it. The task handle is
    // captured by value and shares its stop flag with the copy in the slot.
    core::AppHandle* handle = &app;
    scheduler->run_blocking([handle, task = *started] { run_meeting_detection_poll(*handle, task); });
  }
  auto status = state->status.lock();
  status->is_running = true;
  status->accessibility_trusted.reset();
  return {};
}

void stop_meeting_detector(core::AppHandle& app) {
  auto state = app.state.get<BackgroundRecorderState>();
  if (!state) return;
  // Taking the handle empties the slot, so a later start creates a fresh handle instead of finding
  // an aborted one.
  if (auto task = state->detector_task.take()) task->abort();
  cancel_pending_auto_stop(app, "meeting detection stopped");
  state->detected_recording_key.set(std::nullopt);
  {
    auto status = state->status.lock();
    status->is_running = false;
    status->prompt_visible = false;
    status->last_detection.reset();
    status->auto_stop_pending = false;
    status->auto_stop_deadline.reset();
    status->stop_prompt_visible = false;
    status->stop_prompt_reason.reset();
  }
  (void)hide_window_by_label(app, kStopRecordingPromptLabel);
}

std::expected<void, std::string> accept_recording_prompt(core::AppHandle& app) {
  auto state = app.state.get<BackgroundRecorderState>();
  if (!state) return start_recording_with_defaults(app, std::nullopt);
  // Held until the function returns, so the count covers hiding the window, the start and any
  // rollback.
  PromptStartGuard guard{state};
  if (auto hidden = hide_window_by_label(app, kRecordingPromptLabel); !hidden) return hidden;
  std::optional<MeetingDetection> detection;
  {
    auto status = state->status.lock();
    // Copied under the lock: a scan that replaces the last detection during the start cannot
    // change which meeting this accept is about.
    detection = status->last_detection;
    status->prompt_visible = false;
  }
  // The key is recorded before the start begins: a stop that arrives during the start
  // (it waits for the start, then runs while this one is still showing its notification)
  // must find it, so that it ends with that recording (see recording_end.h). A failed
  // start puts back what it found: an accept that is refused ("Recording already in
  // progress") while another accept of the same meeting starts its recording leaves that
  // one's key in place. Nothing is put back once a stop has cleared the key.
  std::optional<std::string> key_before;
  bool seen_before = false;
  if (detection) {
    // Swaps in the new key and fetches the old one under a single lock. If a first accept stored
    // "a" and a second for the same meeting is refused, the second found "a" and puts "a" back, so
    // the first one's key survives.
    key_before = std::exchange(*state->detected_recording_key.lock(), detection->prompt_key);
    seen_before = state->meeting_seen_during_recording.get();
    state->meeting_seen_during_recording.set(true);
  }
  auto started = start_recording_with_defaults(
      app, detection ? detection->suggested_meeting_name : std::optional<std::string>());
  if (!started && detection) {
    bool still_ours = false;
    {
      auto key = state->detected_recording_key.lock();
      // A different or absent key means someone else has changed it since, and then neither the
      // key nor the seen flag is rolled back.
      still_ours = *key == detection->prompt_key;
      if (still_ours) *key = std::move(key_before);
    }
    // Done after the key's lock is released, to keep to one field lock at a time.
    if (still_ours) state->meeting_seen_during_recording.set(seen_before);
  }
  return started;
}

std::expected<void, std::string> dismiss_recording_prompt(core::AppHandle& app, std::optional<std::string> prompt_key) {
  auto settings = load_for_command(app);
  if (!settings) return std::unexpected(settings.error());
  auto state = app.state.get<BackgroundRecorderState>();
  if (state) {
    std::string key;
    if (prompt_key) {
      key = std::move(*prompt_key);
    } else {
      // Rebuilds a key from the app names when the caller gave none: "Alpha" and "Beta" become
      // "alpha|beta". With no apps the fixed fallback key is used.
      auto apps = state->status.get().last_detected_apps;
      key = apps.empty() ? std::string("unknown-meeting-audio")
                         : core::to_lower_full(fmt::format("{}", fmt::join(apps, "|")));
    }
    // Computed from the steady clock, so changes to the wall clock neither shorten nor lengthen
    // the quiet time.
    auto deadline = saturating_deadline(app.clock->steady_now(), settings->prompt_cooldown_seconds);
    {
      auto cooldowns = state->prompt_cooldowns.lock();
      set_prompt_cooldown(*cooldowns, std::move(key), deadline);
    }
    state->status.lock()->prompt_visible = false;
  }
  return hide_window_by_label(app, kRecordingPromptLabel);
}

std::expected<void, std::string> confirm_stop_recording_prompt(core::AppHandle& app) {
  // If the prompt cannot be hidden, the error is returned here and the recording goes on.
  if (auto hidden = hide_window_by_label(app, kStopRecordingPromptLabel); !hidden) return hidden;
  if (auto state = app.state.get<BackgroundRecorderState>()) {
    auto status = state->status.lock();
    status->stop_prompt_visible = false;
    status->stop_prompt_reason.reset();
  }
  return finalize_background_recording(app);
}

std::expected<void, std::string> dismiss_stop_recording_prompt(core::AppHandle& app) {
  auto settings = load_for_command(app);
  if (!settings) return std::unexpected(settings.error());
  if (auto state = app.state.get<BackgroundRecorderState>()) {
    // At least 60 seconds whatever the setting: 0 or 30 becomes 60, while 300 stays 300. Otherwise
    // a zero cool-down would leave the prompt no quiet time at all.
    auto deadline =
        saturating_deadline(app.clock->steady_now(), std::max<std::uint64_t>(settings->prompt_cooldown_seconds, 60));
    {
      auto cooldowns = state->prompt_cooldowns.lock();
      // One fixed key for the stop prompt, whichever meeting is being recorded, kept in the same
      // map as the recording prompts' keys.
      set_prompt_cooldown(*cooldowns, "stop-recording-prompt", deadline);
    }
    auto status = state->status.lock();
    status->stop_prompt_visible = false;
    status->stop_prompt_reason.reset();
  }
  return hide_window_by_label(app, kStopRecordingPromptLabel);
}

}  // namespace velmora::background_recorder
