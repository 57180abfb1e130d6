// The front end's small audio commands outside a recording: which output is playing,
// the permission answers, and the list of outputs that can serve as system audio.
//
// Linux has no permission prompt for capture through PulseAudio and no screen-recording
// permission: the permission commands answer what is true here (granted), and
// `trigger_microphone_permission` still opens the default microphone for half a second,
// which tells whether capture works at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/audio/audio_host.h"

namespace velmora::audio {

// The answer of `get_active_audio_output`.
struct AudioOutputInfo {
  std::string device_name;  // "Unknown" when the name cannot be read
  bool is_bluetooth = false;
  std::optional<std::uint32_t> sample_rate;  // of the default configuration, when readable
  std::string device_type;                   // "Speaker", "Headphones" or "Unknown"

  bool operator==(const AudioOutputInfo&) const = default;
};

// {"device_name", "is_bluetooth", "sample_rate", "device_type"} in this order.
void to_json(core::Json& j, const AudioOutputInfo& info);

// The output name test (its own keywords; not the device-kind classifier): fills
// `is_bluetooth` and `device_type` from `name`, which is lower-cased first.
AudioOutputInfo describe_output(std::string name, std::optional<std::uint32_t> sample_rate);

// The default output device and its kind. Fails with "Failed to get audio output info:
// No default output device found" when there is none.
std::expected<AudioOutputInfo, std::string> get_active_audio_output(platform::AudioHost& host);

// Opens the default microphone for `hold` (500 ms for the command) and answers whether
// that worked; every problem is logged and answered false. Blocks for `hold`.
bool trigger_microphone_permission(platform::AudioHost& host,
                                   std::chrono::milliseconds hold = std::chrono::milliseconds(500));

// True when the audio server lists its endpoints (however many).
bool check_system_audio_permissions(platform::AudioHost& host);

// The display names of every output endpoint in the server's order; unnamed ones are
// left out. Fails with "Failed to list system audio devices: Failed to enumerate output
// devices: {server's error}".
std::expected<std::vector<std::string>, std::string> list_system_audio_devices(platform::AudioHost& host);

}  // namespace velmora::audio
