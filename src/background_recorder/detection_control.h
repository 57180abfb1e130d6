// Switching the meeting detector on and off, and the answers of the two prompts.
// Every operation blocks (settings file, window requests, recording control): run it
// from a blocking task.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/app_handle.h"

namespace velmora::background_recorder {

// Starts the detector task unless detection is disabled (success, nothing done) or a
// task is recorded (also one that ended by itself); then marks the status running.
// Error: "Failed to load background recording settings: {}".
std::expected<void, std::string> start_meeting_detector(core::AppHandle& app);

// Aborts the recorded task, cancels a pending automatic stop, forgets the prompt-started
// key, clears the running, prompt, timer and stop-prompt status and hides the stop
// prompt. Never fails.
void stop_meeting_detector(core::AppHandle& app);

// Hides the recording prompt and starts a recording named after the last detection;
// on success the recording counts as started from the prompt. The detection's key (and
// the meeting seen) is recorded before the start begins, so that a stop landing during
// the start finds and clears it; a failed start takes both back. Errors: the hide's, the
// start's.
std::expected<void, std::string> accept_recording_prompt(core::AppHandle& app);
// Cools the prompt down (for `prompt_key`, else the last detected apps joined by "|"
// and lower-cased, else "unknown-meeting-audio") and hides it.
std::expected<void, std::string> dismiss_recording_prompt(core::AppHandle& app, std::optional<std::string> prompt_key);
// Hides the stop prompt, clears its status and finalises the recording.
std::expected<void, std::string> confirm_stop_recording_prompt(core::AppHandle& app);
// Cools the stop prompt down for at least 60 seconds, clears its status and hides it.
std::expected<void, std::string> dismiss_stop_recording_prompt(core::AppHandle& app);

}  // namespace velmora::background_recorder
