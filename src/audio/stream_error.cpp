#include "audio/stream_error.h"

#include <array>
#include <string>

#include "core/log.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kTarget = "app_lib::audio::pipeline";

constexpr std::array kDisconnectTexts = {"device is no longer available", "device not found", "device disconnected",
                                         "no such device",                "device unavailable", "device removed"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

AudioErrorKind classify_stream_error(std::string_view error, const AudioDevice& device, RecordingState& state) {
  VL_ERROR(kTarget, "Audio stream error for {}: {}", device.name, error);
  const std::string message = core::to_lower_full(error);

  AudioErrorKind kind = AudioErrorKind::StreamFailed;
  bool disconnected = false;
  for (const char* text : kDisconnectTexts) disconnected = disconnected || contains(message, text);
  if (disconnected) {
    VL_WARN(kTarget, "🔌 Device disconnect detected for: {}", device.name);
    kind = AudioErrorKind::DeviceDisconnected;
  } else if (contains(message, "permission") || contains(message, "access denied")) {
    kind = AudioErrorKind::PermissionDenied;
  } else if (contains(message, "channel closed")) {
    kind = AudioErrorKind::ChannelClosed;
  } else if (contains(message, "stream") && contains(message, "failed")) {
    kind = AudioErrorKind::StreamFailed;
  } else {
    VL_WARN(kTarget, "Unknown audio error: {}", error);
  }
  state.report_error(kind);
  return kind;
}

}  // namespace velmora::audio
