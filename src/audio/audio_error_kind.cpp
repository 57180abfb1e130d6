#include "audio/audio_error_kind.h"

namespace velmora::audio {

const char* to_string(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::DeviceDisconnected:
      return "DeviceDisconnected";
    case AudioErrorKind::StreamFailed:
      return "StreamFailed";
    case AudioErrorKind::ProcessingFailed:
      return "ProcessingFailed";
    case AudioErrorKind::TranscriptionFailed:
      return "TranscriptionFailed";
    case AudioErrorKind::ChannelClosed:
      return "ChannelClosed";
    case AudioErrorKind::InitializationFailed:
      return "InitializationFailed";
    case AudioErrorKind::ConfigurationError:
      return "ConfigurationError";
    case AudioErrorKind::PermissionDenied:
      return "PermissionDenied";
    case AudioErrorKind::BufferOverflow:
      return "BufferOverflow";
    case AudioErrorKind::SampleRateUnsupported:
      return "SampleRateUnsupported";
    case AudioErrorKind::SaveFailed:
      return "SaveFailed";
  }
  return "Unknown";
}

bool is_recoverable(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::DeviceDisconnected:
    case AudioErrorKind::StreamFailed:
    case AudioErrorKind::ProcessingFailed:
    case AudioErrorKind::TranscriptionFailed:
    case AudioErrorKind::BufferOverflow:
      return true;
    default:
      return false;
  }
}

}  // namespace velmora::audio
