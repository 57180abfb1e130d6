/*
 * Runs the detection cycle: lists processes, classifies them, publishes the result in the shared
 * status, then offers a recording prompt or handles a recording whose meeting signal vanished. The
 * poll repeats by scheduling its own successor, while the countdown that ends a recording is a
 * separate one-shot timer kept in the state's auto_stop_task. Timer callbacks only hand on to the
 * blocking pool, and stop requests are checked again at each handover. Pending callbacks hold the
 * AppHandle as a raw pointer, so it must outlive them.
 */
#include "background_recorder/meeting_detector.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "background_recorder/background_start_stop.h"
#include "background_recorder/detector_platform.h"
#include "background_recorder/prompt_windows.h"
#include "background_recorder/recording_control.h"
#include "background_recorder/settings.h"
#include "core/log.h"
#include "core/time_format.h"
#include "core/unicode.h"

namespace velmora::background_recorder {
namespace {

constexpr const char* kStopPromptKey = "stop-recording-prompt";
constexpr std::uint64_t kDefaultPollSeconds = 5;

// Converts without overflowing the clock's tick count. With nanosecond ticks the largest value
// that converts is 9,223,372,036 seconds; anything above becomes Duration::max(), which the
// runtime's scheduler treats as a timer that never fires.
std::chrono::steady_clock::duration seconds_saturated(std::uint64_t seconds) {
  using Duration = std::chrono::steady_clock::duration;
  const auto per_second = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max() / per_second)) {
    return Duration::max();
  }
  return Duration(static_cast<Duration::rep>(seconds) * per_second);
}

std::shared_ptr<BackgroundRecorderState> state_of(core::AppHandle& app) {
  return app.state.get<BackgroundRecorderState>();
}

bool cooldown_active(BackgroundRecorderState& state, const std::string& key, Instant now) {
  auto cooldowns = state.prompt_cooldowns.lock();
  return prompt_cooldown_active(*cooldowns, key, now);
}

void log_scan(const std::string& source, const ClassificationOutcome& outcome) {
  if (outcome.raw.empty()) {
    VL_DEBUG(kLogTarget, "meeting-detection scan [{}]: no audio-producing apps", source);
    return;
  }
  std::string summary =
      outcome.detection
          ? fmt::format("DETECTED {} ({}%)", outcome.detection->platform,
                        static_cast<long long>(std::llround(static_cast<double>(outcome.detection->confidence) * 100)))
          : fmt::format("no meeting ({})", outcome.rejection.value_or(""));
  VL_INFO(kLogTarget, "meeting-detection scan [{}]: raw={} filtered={} => {}", source, quoted_list(outcome.raw),
          quoted_list(outcome.filtered), summary);
}

void update_status(core::AppHandle& app, BackgroundRecorderState& state, const ClassificationOutcome& outcome) {
  auto scanned_at = core::format_rfc3339_auto_local(app.clock->now());
  auto status = state.status.lock();
  status->last_scan_at = std::move(scanned_at);
  status->raw_detected_apps = outcome.raw;
  status->filtered_detected_apps = outcome.filtered;
  if (outcome.detection) {
    status->last_detected_apps = outcome.detection->apps;
    status->last_detection = outcome.detection;
    status->classification_result = classification_text(*outcome.detection);
  } else if (!status->prompt_visible) {
    // Reached only while no prompt is visible. With one on screen the last detection is kept,
    // because accepting the prompt names the recording after it.
    status->last_detected_apps = outcome.filtered;
    status->last_detection.reset();
    status->classification_result.reset();
  }
  status->rejection_reason = outcome.rejection;
  status->accessibility_trusted.reset();
}

// Offers the prompt once per meeting signal: not while a prompt is up, an accepted one is still
// starting, or the key is cooling down. The early checks take each lock briefly; only the repeated
// check under the status lock decides.
void offer_recording_prompt(core::AppHandle& app, BackgroundRecorderState& state,
                            const BackgroundRecordingSettings& settings, const MeetingDetection& detection) {
  if (!settings.recording_prompt_enabled) return;
  if (state.prompt_start_in_progress.get() > 0) return;
  if (state.status.get().prompt_visible) return;
  if (cooldown_active(state, detection.prompt_key, app.clock->steady_now())) {
    state.status.lock()->rejection_reason = "Prompt suppressed by cooldown for key " + detection.prompt_key;
    return;
  }
  {
    auto status = state.status.lock();
    // Again under the status lock: an accept that began since the checks above has hidden
    // the prompt, and counts as starting before it does.
    if (status->prompt_visible || state.prompt_start_in_progress.get() > 0) return;
    status->platform = detection.platform;
    status->last_detected_apps = detection.apps;
    status->last_detection = detection;
    // Set before the window is shown, so that another scan arriving meanwhile stops at the
    // visibility check instead of offering a second prompt.
    status->prompt_visible = true;
    status->classification_result = classification_text(detection);
    status->rejection_reason.reset();
  }
  // Emitted after the block above has released the status lock, so a listener that reads the
  // status does not have to wait for this function.
  if (app.events) (void)app.events->emit("meeting-detected", core::Json(detection));
  show_recording_prompt_window(app);
}

// Chooses how a recording without a meeting signal ends. If it has a detected key and automatic
// stopping is on, it is stopped after the grace period; otherwise the user is asked, provided a
// meeting was seen or a key exists. A recording started by hand with no meeting ever seen is left
// alone.
void handle_lost_meeting_signal(core::AppHandle& app, BackgroundRecorderState& state,
                                const BackgroundRecordingSettings& settings, const std::string& reason) {
  auto key = state.detected_recording_key.get();
  bool seen = state.meeting_seen_during_recording.get();
  if (!recording_control_of(app)->is_recording()) return;
  bool automatic = key.has_value() && settings.auto_stop_detected_recordings_enabled;
  if (!automatic) {
    if (!seen && !key) return;
    if (!settings.stop_prompt_enabled) return;
    if (cooldown_active(state, kStopPromptKey, app.clock->steady_now())) return;
    if (state.status.get().stop_prompt_visible) return;
  }
  // One countdown at a time: later scans without a signal keep the first deadline. Restarting a
  // 90-second grace at every 5-second poll would push the stop away for ever.
  if (state.auto_stop_task.get()) return;
  // The grace period is at least 5 seconds, so a setting of 0 still leaves time for the signal to
  // return.
  std::uint64_t delay = std::max<std::uint64_t>(settings.auto_stop_grace_seconds, 5);
  {
    auto deadline = auto_stop_deadline_text(app.clock->now(), delay);
    auto status = state.status.lock();
    status->auto_stop_pending = true;
    status->auto_stop_deadline = std::move(deadline);
    status->rejection_reason = automatic ? fmt::format("{}; auto-stop scheduled in {}s", reason, delay)
                                         : fmt::format("{}; stop confirmation in {}s", reason, delay);
  }
  // Passes the key as it is now; fire_auto_stop compares it with the key current at the deadline.
  run_auto_stop_timer(app, reason, key, delay, !automatic);
}

void fire_auto_stop(core::AppHandle& app, const BackgroundTaskHandle& self, const std::string& reason,
                    const std::optional<std::string>& detected_key, bool confirm) {
  if (self.stop_requested()) return;  // cancelled while it was being handed on
  auto state = state_of(app);
  if (!state) return;
  {
    auto task = state->auto_stop_task.lock();
    // Empties the slot only if it still holds this very task, as a newer countdown may have been
    // recorded since this one fired.
    if (*task && **task == self) task->reset();
  }
  {
    auto status = state->status.lock();
    status->auto_stop_pending = false;
    status->auto_stop_deadline.reset();
  }
  // The recording may have ended during the grace period, and then there is nothing to stop or ask
  // about.
  if (!recording_control_of(app)->is_recording()) return;
  if (confirm) {
    show_stop_recording_prompt(app, reason);
    return;
  }
  auto current = state->detected_recording_key.get();
  // The recording now running may not be the one the countdown was meant for. With no key, or a
  // key other than the one noted at the start, it is left running.
  if (!current || current != detected_key) return;
  VL_INFO(kLogTarget, "Auto-stopping detected meeting recording after grace period");
  if (auto stopped = finalize_background_recording(app); !stopped) {
    VL_WARN(kLogTarget, "Failed to auto-stop detected meeting recording: {}", stopped.error());
  }
}

// One cycle; answers the pause before the next one, or nothing when the task ends.
std::optional<std::uint64_t> poll_cycle(core::AppHandle& app, const BackgroundTaskHandle& task) {
  // Also the pause used when an exception is thrown before the settings supply their own value.
  std::uint64_t poll_seconds = kDefaultPollSeconds;
  try {
    auto settings = load_background_recording_settings(app);
    // Loading may block, so a stop that arrived meanwhile is honoured before anything is scanned.
    if (task.stop_requested()) return std::nullopt;
    if (!settings) {
      VL_WARN(kLogTarget, "Failed to load meeting detection settings during poll: {}", settings.error());
      // A settings file that cannot be loaded does not end the polling; this cycle takes its
      // switch and its pause from the defaults.
      settings = default_background_recording_settings();
    }
    // Ends the chain: no successor is scheduled, so this task does not resume when detection is
    // switched on again.
    if (!settings->meeting_detection_enabled) return std::nullopt;
    // A setting of 0 becomes 1 second, since a zero pause would make the cycles follow each other
    // without rest.
    poll_seconds = std::max<std::uint64_t>(settings->meeting_detection_poll_seconds, 1);
    auto apps = scan_meeting_candidates(app);
    evaluate_scan(app, apps, "poll");
  } catch (const std::exception& e) {
    // Exceptions stop here, so a failed cycle is logged and the next one is still scheduled.
    VL_ERROR(kLogTarget, "Meeting detection cycle failed: {}", e.what());
  } catch (...) {
    VL_ERROR(kLogTarget, "Meeting detection cycle failed: unknown exception");
  }
  if (task.stop_requested()) return std::nullopt;
  return poll_seconds;
}

}  // namespace

std::vector<AudibleApp> scan_meeting_candidates(core::AppHandle& app) {
  auto names = detector_platform_of(app).processes->process_names();
  if (!names) {
    // A failed listing yields an empty scan, which evaluate_scan treats like one that found no
    // meeting.
    VL_WARN(kLogTarget, "Failed to list running processes: {}", names.error());
    return {};
  }
  std::vector<std::string> kept;
  for (auto& name : *names) {
    auto lowered = core::to_lower_full(name);
    const auto& markers = candidate_markers();
    if (std::any_of(markers.begin(), markers.end(),
                    [&](const std::string& m) { return lowered.find(m) != std::string::npos; })) {
      kept.push_back(std::move(name));
    }
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::vector<AudibleApp> apps;
  // The process list says nothing about the microphone, so the flag stays false and the browser
  // rule, which requires it, cannot match on this scan.
  for (auto& name : kept) apps.push_back({std::move(name), false});
  return apps;
}

// Runs one cycle and then schedules the next, so cycles of one task never overlap and the pause
// counts from the end of the work: with a 5-second pause and a 2-second cycle, scans begin about 7
// seconds apart.
void run_meeting_detection_poll(core::AppHandle& app, BackgroundTaskHandle task) {
  auto pause = poll_cycle(app, task);
  if (!pause) return;
  auto scheduler = detector_platform_of(app).scheduler;
  core::AppHandle* handle = &app;
  auto cancel = scheduler->schedule_after(seconds_saturated(*pause), [handle, task, scheduler] {
    if (task.stop_requested()) return;
    scheduler->run_blocking([handle, task] { run_meeting_detection_poll(*handle, task); });
  });
  task.set_pending_timer(std::move(cancel));
}

// Acts on one scan, using freshly loaded settings. With a meeting signal it cancels any countdown
// and then either checks the reminder or offers the prompt; without one it acts further only if a
// recording is running.
void evaluate_scan(core::AppHandle& app, const std::vector<AudibleApp>& apps, const std::string& source) {
  auto state = state_of(app);
  if (!state) return;
  auto settings = load_background_recording_settings(app);
  if (!settings) {
    VL_WARN(kLogTarget, "Failed to load background recording settings: {}", settings.error());
    return;
  }
  if (!settings->meeting_detection_enabled) return;
  auto outcome = classify_audible_apps(apps, settings->allowed_detection_apps, settings->blocked_detection_apps);
  log_scan(source, outcome);
  update_status(app, *state, outcome);

  // Asked once, so that the branches below agree on whether this scan found a recording.
  bool recording = recording_control_of(app)->is_recording();
  update_recording_tracking(app, recording, outcome.detection.has_value());
  if (recording) {
    bool was_visible = false;
    {
      // The flag is read and cleared in one step under the lock, while the window is hidden after
      // the lock is released.
      auto status = state->status.lock();
      was_visible = status->prompt_visible;
      status->prompt_visible = false;
    }
    if (was_visible) {
      if (auto hidden = hide_window_by_label(app, kRecordingPromptLabel); !hidden) {
        VL_WARN(kLogTarget, "Failed to hide stale recording prompt: {}", hidden.error());
      }
    }
  }
  if (outcome.detection) {
    // Comes before the branches, so a dropout shorter than the grace period does not end the
    // recording.
    cancel_pending_auto_stop(app, "meeting signal returned");
    if (recording) {
      check_long_recording_reminder(app, settings->long_recording_reminder_minutes, settings->stop_prompt_enabled);
    } else {
      offer_recording_prompt(app, *state, *settings, *outcome.detection);
    }
  } else if (recording) {
    handle_lost_meeting_signal(app, *state, *settings, outcome.rejection.value_or(""));
    check_long_recording_reminder(app, settings->long_recording_reminder_minutes, settings->stop_prompt_enabled);
  }
}

void cancel_pending_auto_stop(core::AppHandle& app, const std::string& reason) {
  if (auto state = state_of(app)) cancel_pending_auto_stop(*state, reason);
}

void cancel_pending_auto_stop(BackgroundRecorderState& state, const std::string& reason) {
  // Taking the task empties the slot, so a later lost signal can start a new countdown. If the
  // timer has already handed its work on, fire_auto_stop still sees the stop request and returns.
  if (auto task = state.auto_stop_task.take()) {
    task->abort();
    VL_INFO(kLogTarget, "Cancelled pending detected-meeting auto-stop: {}", reason);
  }
  auto status = state.status.lock();
  status->auto_stop_pending = false;
  status->auto_stop_deadline.reset();
}

// Shows the stop prompt once a recording has run for `minutes`, and again after at least that long
// since the last reminder. With 60 minutes the first is due at 3,600 seconds, and one shown at
// 3,604 makes the next due at 7,204.
void check_long_recording_reminder(core::AppHandle& app, std::uint64_t minutes, bool stop_prompt_enabled) {
  auto state = state_of(app);
  if (!state || minutes == 0 || !stop_prompt_enabled) return;
  auto started = state->recording_started_at.get();
  if (!started) return;
  const auto now = app.clock->steady_now();
  // Clamped, because a wrapped product could become a small interval and make the reminder due far
  // too early.
  const auto interval = minutes > std::numeric_limits<std::uint64_t>::max() / 60
                            ? std::numeric_limits<std::uint64_t>::max()
                            : minutes * 60;
  auto whole_seconds = [&](Instant since) -> std::uint64_t {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    // A start later than `now` counts as 0 seconds; converted to unsigned, a negative number would
    // look like an enormous running time.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  };
  const auto elapsed = whole_seconds(*started);
  if (elapsed < interval) return;
  if (auto last = state->last_reminder_at.get(); last && whole_seconds(*last) < interval) return;
  if (state->status.get().stop_prompt_visible) return;
  // Returns without noting a reminder, so one that is due during the cooldown appears at the first
  // check after it.
  if (cooldown_active(*state, kStopPromptKey, now)) return;
  state->last_reminder_at.set(now);
  show_stop_recording_prompt(app, fmt::format("Recording has been running for {} minutes", elapsed / 60));
}

void run_auto_stop_timer(core::AppHandle& app, std::string reason, std::optional<std::string> detected_key,
                         std::uint64_t delay_seconds, bool confirm) {
  auto state = state_of(app);
  if (!state) return;
  // Each countdown has its own handle, by which fire_auto_stop recognises whether the slot still
  // belongs to it.
  BackgroundTaskHandle task;
  auto scheduler = detector_platform_of(app).scheduler;
  core::AppHandle* handle = &app;
  // Recorded before the timer exists, so that a fire never finds a stale handle.
  state->auto_stop_task.set(task);
  auto cancel = scheduler->schedule_after(
      seconds_saturated(delay_seconds),
      [handle, task, scheduler, reason = std::move(reason), detected_key = std::move(detected_key), confirm] {
        if (task.stop_requested()) return;
        scheduler->run_blocking(
            [handle, task, reason, detected_key, confirm] { fire_auto_stop(*handle, task, reason, detected_key, confirm); });
      });
  // Gives the handle the timer's cancellation, which does not exist until schedule_after has
  // returned.
  task.set_pending_timer(std::move(cancel));
}

std::string auto_stop_deadline_text(std::chrono::system_clock::time_point now, std::uint64_t delay_seconds) {
  // Beyond what milliseconds in 64 bits hold, or past the year 9999 (the last instant
  // RFC 3339 can write), the deadline shown is 90 seconds away.
  constexpr std::uint64_t kMaxMillisSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
  constexpr std::int64_t kLastWritableSecond = 253'402'300'799;  // 9999-12-31T23:59:59Z
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Only the displayed text falls back to 90 seconds; the timer keeps its own delay. At
  // 1,700,000,000 seconds since the epoch, delays up to 251,702,300,799 seconds are still written
  // as they are. The std::min below keeps the subtraction from going negative when the clock
  // itself is past the year 9999.
  std::uint64_t delay = delay_seconds;
  if (delay > kMaxMillisSeconds ||
      (now_seconds >= 0 && delay > static_cast<std::uint64_t>(kLastWritableSecond - std::min(now_seconds, kLastWritableSecond)))) {
    delay = 90;
  }
  return core::format_rfc3339_auto_local(now + std::chrono::seconds(static_cast<std::int64_t>(delay)));
}

}  // namespace velmora::background_recorder
