// What the end of a recording clears in the background recorder.
//
// The background recorder keeps a few things for the running recording: the detected
// meeting it was started for from the recording prompt (`detected_recording_key`), when
// the detector first saw it and last reminded of it (`recording_started_at`,
// `last_reminder_at`), whether a meeting was seen during it
// (`meeting_seen_during_recording`), and a pending automatic stop or stop confirmation.
// Every stop of that recording, whoever asked for it (the main window, the recorder
// widget, the tray, a prompt, the automatic stop, recording control itself), ends them
// with it, so that the next recording starts clean: recording control tells the listener
// registered here. Cool-downs stay as the stop that was asked for sets them (a stop from
// the main window sets none).
#pragma once

#include "background_recorder/background_recorder_state.h"
#include "core/app_handle.h"

namespace velmora::background_recorder {

// Forgets what `state` keeps for the recording that has ended, as above; a pending timer
// is cancelled, logged with the reason "recording stopped". Takes the state's locks one
// at a time, each briefly; makes no window request. Safe from any thread.
void forget_ended_recording(BackgroundRecorderState& state);

// Registers `forget_ended_recording` of `app`'s `BackgroundRecorderState` with `app`'s
// recording control (`recording_control_of`), for as long as `app`'s managed state
// lives. Call it once both are in place; a second call changes nothing. Without the state
// it does nothing.
void follow_recording_stops(core::AppHandle& app);

}  // namespace velmora::background_recorder
