// The commands of meeting detection and background recording:
//   get_meeting_detection_status              {} -> the detection status (fifteen keys)
//   get_meeting_detection_permissions_status  {} -> {platform: "linux",
//                         accessibility_trusted: null, accessibility_required_for_google_meet: false}
//   show_recorder_widget / hide_recorder_widget  {} -> null, or the window layer's error
//   start_recording_default                   {} -> null, or the start's error
//   stop_recording_and_finalize               {} -> null, or the stop's error
//   start_meeting_detection / stop_meeting_detection  {} -> null (the start: or its error)
//   accept_recording_prompt, confirm_stop_recording_prompt, dismiss_stop_recording_prompt {}
//   dismiss_recording_prompt {promptKey?}     -> null, or the error (detection_control.h)
//   get_background_recording_settings, set_background_recording_settings (settings_commands.h)
// The window guard decides which small window may call which.
#pragma once

#include "commands/table.h"
#include "core/json.h"

namespace velmora::background_recorder {

// The answer of `get_meeting_detection_permissions_status`.
core::Json meeting_detection_permissions();

void register_commands(commands::CommandTable& table);

}  // namespace velmora::background_recorder
