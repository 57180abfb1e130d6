// The kinds of failure that parts of a running recording report to its state.
#pragma once

#include <cstdint>

namespace velmora::audio {

enum class AudioErrorKind : std::uint8_t {
  DeviceDisconnected = 0,
  StreamFailed = 1,
  ProcessingFailed = 2,
  TranscriptionFailed = 3,
  ChannelClosed = 4,
  InitializationFailed = 5,
  ConfigurationError = 6,
  PermissionDenied = 7,
  BufferOverflow = 8,
  SampleRateUnsupported = 9,
  SaveFailed = 10,
};

// The kind's name as written in log records ("DeviceDisconnected", ...).
const char* to_string(AudioErrorKind kind);

// Whether a recording may go on after one error of this kind. ChannelClosed,
// InitializationFailed, ConfigurationError, PermissionDenied, SampleRateUnsupported and
// SaveFailed are not recoverable.
bool is_recoverable(AudioErrorKind kind);

// The text shown to the user for an error of this kind ("Audio device was
// disconnected", ...), as `recording-error` carries it.
const char* user_message(AudioErrorKind kind);

}  // namespace velmora::audio
