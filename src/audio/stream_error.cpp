/*
 * Sorts a capture stream's error text into a kind by searching it for known phrases, then reports
 * that kind to the recording's state and returns it. The order of the tests matters, since a text
 * may match several and the first match wins.
 */
#include "audio/stream_error.h"

#include <array>
#include <string>

#include "core/log.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kStreamErrorTarget = "app_lib::audio::pipeline";

// Must be in lower case, because they are searched for in the lower-cased message.
constexpr std::array kDisconnectTexts = {"device is no longer available", "device not found", "device disconnected",
                                         "no such device",                "device unavailable", "device removed"};

bool text_contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

AudioErrorKind classify_stream_error(std::string_view error, const AudioDevice& device, RecordingState& state) {
  VL_ERROR(kStreamErrorTarget, "Audio stream error for {}: {}", device.name, error);
  const std::string message = core::to_lower_full(error);

  AudioErrorKind kind = AudioErrorKind::StreamFailed;
  bool disconnected = false;
  for (const char* text : kDisconnectTexts) disconnected = disconnected || text_contains(message, text);
  // Tested first, so "Stream failed: no such device" counts as a disconnect and not as a failed
  // stream.
  if (disconnected) {
    VL_WARN(kStreamErrorTarget, "🔌 Device disconnect detected for: {}", device.name);
    kind = AudioErrorKind::DeviceDisconnected;
  } else if (text_contains(message, "permission") || text_contains(message, "access denied")) {
    kind = AudioErrorKind::PermissionDenied;
  } else if (text_contains(message, "channel closed")) {
    kind = AudioErrorKind::ChannelClosed;
  } else if (text_contains(message, "stream") && text_contains(message, "failed")) {
    // The same kind as the default; the branch keeps a recognised failure from being logged as
    // unknown.
    kind = AudioErrorKind::StreamFailed;
  } else {
    VL_WARN(kStreamErrorTarget, "Unknown audio error: {}", error);
  }
  state.report_error(kind);
  return kind;
}

}  // namespace velmora::audio
