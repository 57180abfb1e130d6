// Starting and stopping recordings without the main window: for the tray, the recorder
// widget, the prompts and the detector's automatic stop. Both block (recording control,
// window requests): run them from a blocking task.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/app_handle.h"

namespace velmora::background_recorder {

// Starts a recording with the preferred or default devices under `meeting_name`
// (unchanged, the empty name included) or "Meeting %Y-%m-%d_%H-%M-%S" (local time),
// then shows the recording-started notification (a failure is a warning), the recorder
// widget when the settings want it, and refreshes the tray. While a recording runs it
// starts nothing: it shows the widget (if wanted), refreshes the tray and succeeds.
// Errors: recording control's own text, and nothing else happens then.
std::expected<void, std::string> start_recording_with_defaults(core::AppHandle& app,
                                                               std::optional<std::string> meeting_name);

// Stops and saves the running recording, shows the stop's notification (the one that it
// could not be saved when its files could not be; see audio::show_stop_notification),
// sends `recording-stop-complete` (true) to "main" when that window exists, puts the
// recorded meeting's prompt keys on cool-down, clears the automatic-stop and stop-prompt
// status, ends the recording tracking, hides the stop prompt and refreshes the tray. A
// call during a start waits for that start to end and then stops what it started. A
// second call while one runs, or a call with no recording, only warns and succeeds.
// Errors: "Failed to get app data directory: {}", recording control's text, the event's
// text.
std::expected<void, std::string> finalize_background_recording(core::AppHandle& app);

}  // namespace velmora::background_recorder
