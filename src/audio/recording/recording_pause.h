// Pause and resume of the active recording, and the front end's questions about it.
//
// A pause does not stop capture: the streams, the pipeline, the saver and the live
// transcription keep running, and the capture callbacks drop every chunk while the
// recording state's paused flag is set. Each resume adds the pause to the state's total.
//
// Pause, resume and the queries hold `RECORDING_MANAGER` for their whole run (the emit
// and the tray request included; the tray only posts its work), so they exclude each
// other and the moments a start fills the slot or a stop empties it. Log target
// "app_lib::audio::recording_commands".
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "audio/recording_state.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::audio {

// Pauses the active recording and sends `recording-paused` ({"message": "Recording
// paused"}), then asks for a tray refresh. Errors: "No recording is currently active",
// "No recording manager found", "Cannot pause when not recording", "Recording is
// already paused", and the text of a failed emit (the recording then stays paused).
std::expected<void, std::string> pause_active_recording(core::AppHandle& app);

// Resumes it, adding the pause to the total, and sends `recording-resumed`; then the
// tray refresh. Errors as for the pause, with "Cannot resume when not recording" and
// "Recording is not paused!"; a failed emit leaves the recording resumed.
std::expected<void, std::string> resume_active_recording(core::AppHandle& app);

// Seconds recorded without the pauses (the running one included); none without a
// start time.
std::optional<double> active_recording_duration(const RecordingState& state);

// `get_recording_state`: {active_duration, current_pause_duration, is_active,
// is_paused, is_recording, recording_duration, total_pause_duration} (byte order).
core::Json get_recording_state();
// `is_recording_paused`: a manager is in the slot and its paused flag is set.
bool is_recording_paused();
// `is_recording`: `IS_RECORDING`.
bool is_recording();
// `get_meeting_folder_path`: the active recording's meeting folder as text (bytes that
// are not UTF-8 become U+FFFD), or none.
std::optional<std::string> get_meeting_folder_path();
// `get_recording_meeting_name`: the active recording's meeting name, or none.
std::optional<std::string> get_recording_meeting_name();
// `get_transcript_history`: a copy of the live transcript, each entry {id, text,
// audio_start_time, audio_end_time, duration, display_time, confidence, sequence_id};
// empty without a recording.
core::Json get_transcript_history();

}  // namespace velmora::audio
