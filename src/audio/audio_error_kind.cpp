/*
 * Turns an audio failure kind into a log name, a verdict on whether a recording may go on, and a
 * sentence for the user. The three functions are independent switches with no shared state, so a
 * new kind has to be entered in each of them. The texts are string literals: callers get pointers
 * that stay valid for the whole run and must not be freed.
 */
#include "audio/audio_error_kind.h"

namespace velmora::audio {

const char* to_string(AudioErrorKind kind) {
  // Left without a default label, so a compiler that warns about unhandled enumerators can point
  // out a kind that has no name yet.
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
  // Reached by a value that matches no enumerator, such as 11 cast to the enum, which its 8-bit
  // underlying type can hold.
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
    // A kind not listed above counts as unrecoverable, so forgetting to add one here ends in the
    // stricter answer.
    default:
      return false;
  }
}

const char* user_message(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::DeviceDisconnected:
      return "Audio device was disconnected";
    case AudioErrorKind::StreamFailed:
      return "Audio stream encountered an error";
    case AudioErrorKind::ProcessingFailed:
      return "Audio processing failed";
    case AudioErrorKind::TranscriptionFailed:
      return "Speech transcription failed";
    case AudioErrorKind::ChannelClosed:
      return "Audio channel was closed unexpectedly";
    case AudioErrorKind::InitializationFailed:
      return "Failed to initialize audio system";
    case AudioErrorKind::ConfigurationError:
      return "Audio configuration error";
    case AudioErrorKind::PermissionDenied:
      return "Microphone permission denied";
    case AudioErrorKind::BufferOverflow:
      return "Audio buffer overflow";
    case AudioErrorKind::SampleRateUnsupported:
      return "Audio sample rate not supported";
    case AudioErrorKind::SaveFailed:
      return "Recording audio could not be saved to disk. Check that you have enough free disk space.";
  }
  return "Unknown audio error";
}

}  // namespace velmora::audio
