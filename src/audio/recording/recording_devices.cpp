/*
 * Turns a device name with a type suffix, or the system's default endpoint, into an `AudioDevice`
 * with its type. The two default functions share `default_device`, which picks type and error
 * texts from the flow; `parse_device_name` works on the text alone and never asks the audio host.
 */
#include "audio/recording/recording_devices.h"

#include "core/unicode.h"

namespace velmora::audio {
namespace {

std::expected<AudioDevice, std::string> default_device(platform::AudioHost& host, platform::DataFlow flow) {
  const bool input = flow == platform::DataFlow::Capture;
  auto endpoint = host.default_endpoint(flow);
  if (!endpoint) return std::unexpected(std::string(input ? "No default input device found" : "No default output device found"));
  if (!endpoint->name || endpoint->name->empty()) {
    return std::unexpected(
        std::string(input ? "Default input device has no readable name" : "Default output device has no readable name"));
  }
  return AudioDevice{*endpoint->name, input ? AudioDeviceType::Input : AudioDeviceType::Output};
}

}  // namespace

std::expected<AudioDevice, std::string> parse_device_name(std::string_view name) {
  if (core::trim_unicode_white_space(name).empty()) return std::unexpected(std::string("Device name cannot be empty"));
  const std::string lower = core::to_lower_full(name);
  std::string_view suffix;
  AudioDeviceType type = AudioDeviceType::Input;
  // The suffix is tested on the untrimmed name, so "Mic (input) " with a space behind it is
  // refused as lacking a type.
  if (lower.ends_with("(input)")) {
    suffix = "(input)";
  } else if (lower.ends_with("(output)")) {
    suffix = "(output)";
    type = AudioDeviceType::Output;
  } else {
    return std::unexpected(std::string("Device type (input/output) not specified in the name"));
  }
  // Only directly adjoining suffixes go: "Mic (input)(input)" becomes "Mic", but "Mic (input)
  // (input)" becomes "Mic (input)", because the space left behind ends the loop before the trim.
  std::string_view rest = name;
  while (rest.ends_with(suffix)) rest.remove_suffix(suffix.size());
  return AudioDevice{std::string(core::trim_unicode_white_space(rest)), type};
}

std::expected<AudioDevice, std::string> default_input_device(platform::AudioHost& host) {
  return default_device(host, platform::DataFlow::Capture);
}

std::expected<AudioDevice, std::string> default_output_device(platform::AudioHost& host) {
  return default_device(host, platform::DataFlow::Render);
}

}  // namespace velmora::audio
