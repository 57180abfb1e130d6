// Turns a capture stream's error into an error report for the recording.
#pragma once

#include <string_view>

#include "audio/audio_error_kind.h"
#include "audio/devices/audio_device.h"
#include "audio/recording_state.h"

namespace velmora::audio {

// The error callback of every capture stream (runs on the stream's capture thread):
// logs the error, picks its kind from the lower-cased text (device gone, permission,
// closed channel, anything else a failed stream), reports that kind to `state` and
// returns it.
AudioErrorKind classify_stream_error(std::string_view error, const AudioDevice& device, RecordingState& state);

}  // namespace velmora::audio
