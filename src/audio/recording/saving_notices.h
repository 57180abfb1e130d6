// What the pages are told while a recording's checkpoints cannot be written, and once
// they can again (the saver task's `SavingNotice`s).
//
// - Failing: `recording-error` {actionable: true, description: how long the recording
//   can go on in memory and which folder needs the room, error: "save_failed",
//   userMessage: "Recording audio could not be saved to disk. Check that you have enough
//   free disk space."}.
// - Resumed: `recording-save-resumed` {description: how much audio that had waited is
//   saved now, userMessage: "Recording audio is being saved to disk again"}.
#pragma once

#include <expected>
#include <string>

#include "audio/saving/recording_saver.h"
#include "core/events.h"

namespace velmora::audio {

inline constexpr const char* kSaveResumedEvent = "recording-save-resumed";

// A length for people: "45 seconds", "1 minute", "29 minutes 30 seconds" (to the
// nearest second).
std::string duration_in_words(double seconds);

// Sends the event of `notice` to every window.
std::expected<void, std::string> emit_saving_notice(core::EventSink& events, const SavingNotice& notice);

}  // namespace velmora::audio
