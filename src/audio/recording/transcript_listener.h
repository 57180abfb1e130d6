// The back end's own listener of `transcript-update`: it keeps the running recording's
// transcript history and its "transcripts.json", so that the transcript survives a crash
// of the front end or of the program.
//
// Recording control registers `on_transcript_update` as a back-end listener when a live
// recording has started and removes it at the stop, once the live transcription has
// ended. It runs on the emitting thread and never blocks on file work: it updates the
// history of the manager in `RECORDING_MANAGER` (or, while a stop waits for the
// transcription, of the manager that stop holds) and hands the rewrite of the meeting
// folder's file to that meeting's `TranscriptFileWriter`.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "audio/recording/recording_manager_slot.h"
#include "audio/saving/transcript_file.h"
#include "core/app_handle.h"
#include "core/events.h"
#include "core/guarded.h"
#include "core/json.h"

namespace velmora::audio {

// The history line of a `transcript-update` payload (an object of the ten fields, or an
// array of the ten values in field order): id "seg_<sequence_id>", text, the three
// times, the display time from `timestamp`, confidence and sequence number. Error: the
// payload reader's text.
std::expected<TranscriptFileSegment, std::string> transcript_segment_from_update(const core::Json& payload);

// Adds or replaces (same `sequence_id`, in place) the payload's segment in the active
// manager's history (the one in `RECORDING_MANAGER`, else the stopping one below) and
// asks for "transcripts.json" to be rewritten when the meeting has a folder. A payload
// that does not read, or no recording to take it, changes nothing and logs nothing.
// Never throws.
void on_transcript_update(const core::Json& payload);

// The recording being stopped keeps taking the segments that its live transcription
// finishes after the audio has ended (the last words, flushed by the stop, are
// transcribed while the stop waits). The stop calls `take_late_transcripts` with
// `RECORDING_MANAGER` locked, in the step that takes `manager` out, so that no update
// falls between the two; and `end_late_transcripts` once the transcription has ended (or
// the wait for it has given up), before the final save. `end_late_transcripts` returns
// once no listener call uses the manager any more; the manager must outlive that call.
// Lock order: `RECORDING_MANAGER`, then this one, then the history's.
void take_late_transcripts(RecordingManager& manager);
void end_late_transcripts();

// TRANSCRIPT_LISTENER_ID: the identifier of the live recording's `transcript-update`
// listener, or nothing. The live start sets it; the stop takes it out (through
// `lock_transcript_listener_id`) and removes the listener with `EventSink::unlisten`.
using TranscriptListenerIdGuard =
    core::Guarded<std::optional<core::EventSink::ListenerId>>::Access<std::optional<core::EventSink::ListenerId>>;
// Locks TRANSCRIPT_LISTENER_ID; the lock is held while the guard lives.
TranscriptListenerIdGuard lock_transcript_listener_id();

// Registers `on_transcript_update` for `transcript-update` events from any window on
// `app.events` and stores the listener's identifier in TRANSCRIPT_LISTENER_ID, replacing
// an identifier held there (that listener stays registered). Logs "✅ Transcript-update
// event listener registered for live beta history persistence".
void register_transcript_update_listener(core::AppHandle& app);

}  // namespace velmora::audio
