// The two start sequences of a recording: with devices named by the caller
// (`start_recording_with_named_devices`) and with the preferred or default devices
// (`start_recording_with_default_devices`, also the start of the tray and of meeting
// detection). Both end with the recording published in `RECORDING_MANAGER` and
// `IS_RECORDING`, live transcription running in the live mode, and `recording-started`
// sent to every window.
//
// Only one start runs at a time: each takes RECORDING_START_IN_PROGRESS (beside the
// `IS_RECORDING` test) and gives it back however it ends; a start that finds either set
// fails with "Recording already in progress" and changes nothing. A stop that arrives
// while a start is under way waits for it (`wait_for_start_in_progress`), so that it
// stops the recording that start makes instead of finding nothing to stop.
//
// Both block (the speech model's validation, the manager's start): run them from a
// blocking task. Log target "app_lib::audio::recording_commands".
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "audio/recording/recording_manager.h"
#include "core/app_handle.h"
#include "platform/audio/audio_host.h"
#include "platform/desktop/folder_opener.h"
#include "platform/disk/volumes.h"

namespace velmora::audio {

// True while a start sequence runs (from its in-progress test to its end).
inline std::atomic<bool> RECORDING_START_IN_PROGRESS{false};

// Returns once the start sequence under way at the call (if any) has ended, however it
// ended; at once when none runs. A start that begins meanwhile is not waited for. No
// limit of its own: a start ends within its own (the speech model's validation, the
// audio server). Blocks: call it from a blocking task.
void wait_for_start_in_progress();

// What the recording commands reach of the machine. Null members take this system's
// own (PulseAudio, the mount table, `xdg-open`); tests pass fakes.
struct RecordingPlatform {
  std::shared_ptr<platform::AudioHost> audio_host;
  std::shared_ptr<platform::Volumes> volumes;
  std::shared_ptr<platform::FolderOpener> folder_opener;
  // The options of each new manager; its `audio_host` is replaced by the one above.
  RecordingManagerOptions manager_options;
};

// `platform` with every null member filled in.
RecordingPlatform resolve_recording_platform(RecordingPlatform platform);

// Sends `recording-error` with `message` as a bare JSON string to every window.
std::expected<void, std::string> emit_recording_error(core::EventSink& events, const std::string& message);

// The start with named devices. Names carry their type suffix (" (input)" /
// " (output)"); a name not given leaves that source uncaptured. Steps: the in-progress
// test, the free-space guard, the device names, the preferences and the mode (live: the
// speech model is validated, `transcription-error` on failure, and from then on held for
// the live transcription, which takes the hold over), the meeting name (the
// given one, else "Meeting " and the local date and time), the error callback, the
// manager's start, publishing, live transcription, `recording-started`, the tray.
// Errors: "Recording already in progress", the guard's refusal, "Invalid microphone
// device '{}': {}", "Invalid system device '{}': {}", the validation's error, "Failed
// to start recording: {}" (the manager's error), and the text of a failed
// `recording-started` (the recording then stays active).
std::expected<void, std::string> start_recording_with_named_devices(core::AppHandle& app,
                                                                    const RecordingPlatform& platform,
                                                                    std::optional<std::string> mic_device_name,
                                                                    std::optional<std::string> system_device_name,
                                                                    std::optional<std::string> meeting_name);

// The start with the preferred devices of the preferences, else the system's defaults.
// No free-space guard. The microphone is required ("No microphone device available:
// {}" or "No microphone device available. Preferred device '{}' not found, and default
// microphone unavailable: {}"); without a system device the recording goes on with the
// microphone alone. `recording-started` always names "Default Microphone" and "Default
// System Audio". Other errors as for the named start.
std::expected<void, std::string> start_recording_with_default_devices(core::AppHandle& app,
                                                                      const RecordingPlatform& platform,
                                                                      std::optional<std::string> meeting_name);
// The same on this system's devices (the tray's and meeting detection's start).
std::expected<void, std::string> start_recording_with_default_devices(core::AppHandle& app,
                                                                      std::optional<std::string> meeting_name);

}  // namespace velmora::audio
