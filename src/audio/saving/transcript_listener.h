// The back end's own listener of `transcript-update`: it keeps the running recording's
// transcript history and its "transcripts.json", so that the transcript survives a crash
// of the front end or of the program.
//
// Recording control registers `on_transcript_update` as a back-end listener when a live
// recording has started and removes it at the stop. It runs on the emitting thread and
// never blocks on file work: it updates the history of the manager in
// `RECORDING_MANAGER` (slot lock first, then the history's) and hands the rewrite of the
// meeting folder's file to that meeting's `TranscriptFileWriter`.
#pragma once

#include <expected>
#include <optional>
#include <string>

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
// manager's history and asks for "transcripts.json" to be rewritten when the meeting has
// a folder. A payload that does not read, or no recording in `RECORDING_MANAGER`,
// changes nothing and logs nothing. Never throws.
void on_transcript_update(const core::Json& payload);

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
