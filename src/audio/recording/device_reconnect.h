// Taking a capture device of the running recording up again, and the front end's
// commands around the device monitor.
//
// `reconnect_device` finds the device by name, stops the capture stream of the named
// role and starts it again with the found device; the other stream keeps capturing
// without a gap, and the pipeline, saver, detector, live transcription and device monitor
// run on untouched, and the new stream feeds the same recording state (its audio lands
// beside the other stream's, at the time it was captured). It holds
// `RECORDING_MANAGER` for the whole attempt, so other users of the slot (and a second
// attempt) wait for it. It never touches the state's reconnection fields. The front end
// asks for it by name (`attempt_device_reconnect`); the recording itself runs the same
// attempt when its device monitor reports a lost device back (`take_up_returned_device`).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "audio/devices/device_monitor.h"
#include "audio/devices/monitored_device.h"
#include "audio/recording_state.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::audio {

// True when the stream of `role` runs again with the device, false when no device of
// that name (compared byte for byte; its input/output type is not compared with the
// role) is listed now (nothing was changed). Errors: "Recording not active", the device
// listing's error, the stream start's error (the stream of that role then stays
// stopped; the other runs on). Blocks
// (device listing, `settle` between stop and start, stream start): run it on the
// blocking pool. Log target "app_lib::audio::recording_manager".
std::expected<bool, std::string> reconnect_device(const std::string& device_name, DeviceRole role,
                                                  std::chrono::milliseconds settle = std::chrono::milliseconds(100));

// What a recording does when the device monitor reports one of its devices back
// (`DeviceReconnected`; other events are ignored): while `recording` is the recording in
// `RECORDING_MANAGER`, still records and the stream of the event's role does not run (it
// was lost, or an earlier attempt could not start it), the device is taken up again with
// `reconnect_device`'s attempt, under the slot's lock from the test to the attempt's end.
// So one attempt follows each return, and none once the stop has taken the recording out
// of the slot. `on_capture_change` (may be empty) is called after an attempt, whatever
// its outcome. Called by the recording's device monitor task with each event it sends;
// blocks for the attempt (device listing, `settle`, stream start). Log target
// "app_lib::audio::recording_manager".
void take_up_returned_device(const std::weak_ptr<RecordingState>& recording, const DeviceEvent& event,
                             const std::function<void()>& on_capture_change,
                             std::chrono::milliseconds settle = std::chrono::milliseconds(100));

// `attempt_device_reconnect`: `device_type` must be "Microphone" or "SystemAudio"
// exactly ("Invalid device type: {}"), a recording must be in the slot ("Recording not
// active"); then `reconnect_device` on the blocking pool ("Task join error: {}" when it
// ended abnormally; its own error unchanged). Log target
// "app_lib::audio::recording_commands".
std::expected<bool, std::string> attempt_device_reconnect(core::AppHandle& app, const std::string& device_name,
                                                          const std::string& device_type);

// `get_reconnection_status`: {"is_reconnecting": bool, "disconnected_device": null or
// {"device_name", "device_type": "Microphone" | "System"}} of the active recording;
// false and null without one.
core::Json get_reconnection_status();

// `poll_audio_device_events`: the oldest waiting event of the device monitor as {"type":
// "DeviceDisconnected" | "DeviceReconnected", "device_name", "device_type":
// "Microphone" | "SystemAudio"} or {"type": "DeviceListChanged"}; null when there is no
// recording or no event waiting. Never waits for one.
core::Json poll_audio_device_events();

}  // namespace velmora::audio
