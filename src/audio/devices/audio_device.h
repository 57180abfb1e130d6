// One entry of the audio device list.
#pragma once

#include <string>
#include <string_view>

namespace velmora::audio {

// Input: a capture endpoint (a microphone). Output: a render endpoint (speakers or
// headphones), which is also what system-audio loopback capture records.
enum class AudioDeviceType { Input, Output };

// "Input" or "Output" (also the JSON form).
inline const char* to_string(AudioDeviceType t) { return t == AudioDeviceType::Input ? "Input" : "Output"; }

struct AudioDevice {
  std::string name;  // the endpoint's display name, exactly as the audio layer reports it
  AudioDeviceType device_type = AudioDeviceType::Input;

  bool operator==(const AudioDevice&) const = default;
};

}  // namespace velmora::audio
