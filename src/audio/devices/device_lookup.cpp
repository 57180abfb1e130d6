/*
 * Turns a device name chosen in the front end into an endpoint and a stream configuration to open.
 * The direction suffix is cut off, then the host's endpoints of the wanted direction are searched
 * in listing order for a name containing the rest. Inputs and outputs differ on purpose in the
 * code path: an input trusts the endpoint's default configuration first and its first match is
 * final, while an output prefers a listed range and may move on to another match. When the search
 * yields nothing, the default endpoint of that direction is tried.
 */
#include "audio/devices/device_lookup.h"

#include <fmt/format.h>

#include "core/log.h"

namespace velmora::audio {
namespace {

using platform::ConfigRange;
using platform::DataFlow;
using platform::SampleFormat;

constexpr const char* kDeviceLookupTarget = "app_lib::audio::stream";

bool ends_with(std::string_view text, std::string_view tail) {
  // The length test comes first because the unsigned subtraction would wrap for a text shorter
  // than the tail, and substr would then throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Needs an endpoint with a name, which the caller has checked. A failed range listing and an empty
// one are logged differently but end in the same error.
std::expected<DeviceSelection, std::string> input_config(platform::AudioHost& host, const platform::Endpoint& endpoint) {
  const std::string& name = *endpoint.name;
  auto config = host.default_config(endpoint);
  if (config) return DeviceSelection{endpoint, *config};
  VL_WARN(kDeviceLookupTarget, "Failed to get default input config: {}. Trying supported configs...", config.error());
  auto ranges = host.supported_configs(endpoint);
  if (!ranges) {
    VL_WARN(kDeviceLookupTarget, "Could not enumerate supported configurations for device: {}", name);
  } else if (auto choice = preferred_range(*ranges)) {
    // Only the last-resort choice is logged, because the range may then be in a format other than
    // F32.
    if (choice->second == RangeChoice::First) VL_INFO(kDeviceLookupTarget, "Using fallback input config: {}", describe(choice->first));
    return DeviceSelection{endpoint, choice->first.at_max_rate()};
  } else {
    VL_WARN(kDeviceLookupTarget, "No supported input configurations found for device: {}", name);
  }
  return std::unexpected(fmt::format("No compatible input configuration found for device: {}", name));
}

// Reverses the order of input_config: ranges first, the default configuration only when they give
// nothing. An empty result is not an error here; it tells find_device_config to try the next
// matching endpoint.
std::optional<DeviceSelection> output_config(platform::AudioHost& host, const platform::Endpoint& endpoint) {
  const std::string& name = *endpoint.name;
  auto ranges = host.supported_configs(endpoint);
  if (!ranges) {
    VL_WARN(kDeviceLookupTarget, "Could not enumerate supported configurations for device: {}", name);
  } else if (auto choice = preferred_range(*ranges)) {
    if (choice->second == RangeChoice::StereoF32) {
      VL_INFO(kDeviceLookupTarget, "Using stereo F32 output config: {}", describe(choice->first));
    }
    return DeviceSelection{endpoint, choice->first.at_max_rate()};
  } else {
    VL_WARN(kDeviceLookupTarget, "No supported output configurations found for device: {}", name);
  }
  if (auto config = host.default_config(endpoint)) return DeviceSelection{endpoint, *config};
  return std::nullopt;
}

// The default endpoint's default configuration, else its first range at its maximum rate.
std::optional<DeviceSelection> default_device_config(platform::AudioHost& host, DataFlow flow) {
  auto endpoint = host.default_endpoint(flow);
  // A default endpoint without a name counts as no endpoint at all.
  if (!endpoint || !endpoint->name) return std::nullopt;
  if (flow == DataFlow::Render) VL_INFO(kDeviceLookupTarget, "Using default output device: {}", *endpoint->name);
  if (auto config = host.default_config(*endpoint)) return DeviceSelection{*endpoint, *config};
  auto ranges = host.supported_configs(*endpoint);
  // The empty test protects front() below. Here the first range is taken as it comes, without the
  // F32 preference of preferred_range.
  if (!ranges || ranges->empty()) return std::nullopt;
  return DeviceSelection{*endpoint, ranges->front().at_max_rate()};
}

}  // namespace

std::string base_device_name(std::string_view name) {
  // At most one suffix is removed and the case has to match: "Mic (input)" becomes "Mic", while
  // "Mic (Input)" stays whole.
  for (std::string_view suffix : {std::string_view(" (input)"), std::string_view(" (output)")}) {
    if (ends_with(name, suffix)) return std::string(name.substr(0, name.size() - suffix.size()));
  }
  return std::string(name);
}

// Each preference gets its own pass over the whole list, so a better range wins wherever it
// stands: for I16 stereo, F32 mono, F32 stereo the third is chosen, not the second. The range is
// returned by value and does not depend on the list afterwards.
std::optional<std::pair<ConfigRange, RangeChoice>> preferred_range(const std::vector<ConfigRange>& ranges) {
  for (const auto& r : ranges) {
    if (r.sample_format == SampleFormat::F32 && r.channels == 2) return std::pair{r, RangeChoice::StereoF32};
  }
  for (const auto& r : ranges) {
    if (r.sample_format == SampleFormat::F32) return std::pair{r, RangeChoice::F32};
  }
  if (ranges.empty()) return std::nullopt;
  return std::pair{ranges.front(), RangeChoice::First};
}

std::expected<DeviceSelection, std::string> find_device_config(platform::AudioHost& host, const AudioDevice& device) {
  const std::string base = base_device_name(device.name);
  VL_INFO(kDeviceLookupTarget, "Looking for PulseAudio device with base name: {}", base);
  const bool input = device.device_type == AudioDeviceType::Input;
  const DataFlow flow = input ? DataFlow::Capture : DataFlow::Render;

  auto endpoints = host.endpoints();
  // A host that cannot list its endpoints ends the search here; the default endpoint is not tried.
  if (!endpoints) return std::unexpected(endpoints.error());
  for (const auto& endpoint : *endpoints) {
    if (endpoint.flow != flow || !endpoint.name) continue;
    const std::string& name = *endpoint.name;
    VL_INFO(kDeviceLookupTarget, "{} {}", input ? "Checking input device:" : "Checking output device:", name);
    // An exact name gets no priority: with "USB Headset" listed before "Headset", the base name
    // "Headset" selects "USB Headset".
    if (name.find(base) == std::string::npos) continue;  // equal names contain each other too
    // An error from this endpoint goes straight to the caller, without a look at later matches or
    // the default input.
    if (input) return input_config(host, endpoint);      // the first match decides
    if (auto selection = output_config(host, endpoint)) return *selection;
  }

  if (input) {
    VL_INFO(kDeviceLookupTarget, "No matching input device found, trying default input device");
  } else {
    VL_INFO(kDeviceLookupTarget, "No matching output device found, trying default output device");
  }
  if (auto selection = default_device_config(host, flow)) return *selection;
  return std::unexpected(fmt::format("Device not found or no compatible configuration available: {}", device.name));
}

}  // namespace velmora::audio
