// The meeting detector: a poll cycle every few seconds that scans the process names,
// classifies them, records the scan in the status and reacts (offers a recording,
// schedules the automatic stop or the stop confirmation when a meeting has ended,
// reminds about long recordings).
//
// No thread is held between cycles: each cycle runs on the blocking pool and schedules
// the next one on a timer of the detector's scheduler; the task's handle
// (`BackgroundTaskHandle`) carries the stop request and the pending timer. A cycle
// checks the stop at each settings load and schedules nothing after a stop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "background_recorder/background_recorder_state.h"
#include "background_recorder/meeting_classification.h"
#include "core/app_handle.h"

namespace velmora::background_recorder {

// The candidates of one snapshot: names holding a candidate marker (case-insensitive),
// unchanged, sorted in byte order without duplicates.
std::vector<AudibleApp> scan_meeting_candidates(core::AppHandle& app);

// Runs one poll cycle now and schedules the following ones, until detection is found
// disabled or `task` is aborted. `app` must outlive the task. An exception in a cycle is
// logged and the next cycle follows.
void run_meeting_detection_poll(core::AppHandle& app, BackgroundTaskHandle task);

// One evaluation of a scan: settings, classification, log line, status, reaction.
void evaluate_scan(core::AppHandle& app, const std::vector<AudibleApp>& apps, const std::string& source);

// Cancels a pending automatic-stop timer (logging `reason`) and clears its status.
void cancel_pending_auto_stop(core::AppHandle& app, const std::string& reason);
void cancel_pending_auto_stop(BackgroundRecorderState& state, const std::string& reason);

// Shows the stop prompt as a reminder every `minutes` of recording (0: never), unless
// the stop prompt is off, shown or cooled down.
void check_long_recording_reminder(core::AppHandle& app, std::uint64_t minutes, bool stop_prompt_enabled);

// Schedules the automatic-stop timer: after `delay_seconds` it clears its status and,
// while a recording runs, shows the stop prompt (`confirm`) or finalises the recording
// that `detected_key` names. Records its handle in `auto_stop_task`.
void run_auto_stop_timer(core::AppHandle& app, std::string reason, std::optional<std::string> detected_key,
                         std::uint64_t delay_seconds, bool confirm);

// The status text of a deadline `delay_seconds` from now (local RFC 3339); 90 seconds
// from now when the delay is too large to write.
std::string auto_stop_deadline_text(std::chrono::system_clock::time_point now, std::uint64_t delay_seconds);

}  // namespace velmora::background_recorder
