// The process-wide values of live transcription: the live-processing flag and the slot
// of the running transcription task (both set by the recording start and read by the
// stop), the "speech detected" flag of the current recording, the sequence counter of
// transcript updates (never reset, so numbering continues across recordings) and the
// language chosen in the user interface.
//
// Locks here are plain mutexes held only for a read or a write; unlike some runtimes,
// a C++ mutex cannot be left poisoned by a failed holder, so the accessors never fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/runtime.h"

namespace velmora::audio::transcription {

// The handle of a running live transcription task: ends once its input has ended and
// its worker has been accounted for.
using TranscriptionTask = core::Task<void>;

using LiveProcessingFlagGuard = core::Guarded<bool>::Access<bool>;
using TranscriptionTaskGuard = core::Guarded<std::optional<TranscriptionTask>>::Access<std::optional<TranscriptionTask>>;

// The lock of the live-processing flag (initially false), held while the guard lives.
LiveProcessingFlagGuard lock_live_processing_flag();
// The lock of the transcription-task slot (initially empty), held while the guard lives.
TranscriptionTaskGuard lock_transcription_task();

// SPEECH_DETECTED_EMITTED: whether `speech-detected` went out in this recording.
std::atomic<bool>& speech_detected_emitted();
// Clears the flag; logs "🔍 SPEECH_DETECTED_EMITTED reset to: false". Called at each start.
void reset_speech_detected();

// TRANSCRIPT_SEQUENCE: the next `sequence_id` (fetch-and-add; starts at 0).
std::atomic<std::uint64_t>& transcript_sequence();

// The command: stores `language` (logged "Setting language preference to: {}"). Never
// fails here; the error form "Failed to set language preference: {}" is kept for the
// command's contract.
std::expected<void, std::string> set_language_preference(std::string language);
// The stored language ("auto-translate" until one is set).
std::string language_preference();

}  // namespace velmora::audio::transcription
