/*
 * Answers questions about audio devices through the `platform::AudioHost` the caller passes in,
 * keeping no state between calls. For the default output, the endpoint leads to its configuration,
 * and `describe_output` then sorts the device by words in its name. The microphone test goes
 * through endpoint, configuration, stream and play in that order, because each step needs the
 * result of the one before, and the first failure ends it with false.
 */
#include "audio/devices/output_commands.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

using platform::DataFlow;

constexpr const char* kOutputDiscoveryTarget = "app_lib::audio::devices::discovery";

// Matching is case-sensitive and finds a word inside a longer one, so the text has to be
// lower-cased by the caller.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void to_json(core::Json& j, const AudioOutputInfo& info) {
  j = core::Json::object();
  j["device_name"] = info.device_name;
  j["is_bluetooth"] = info.is_bluetooth;
  // The key is written even without a rate; an empty JSON value then stands in its place.
  j["sample_rate"] = info.sample_rate ? core::Json(*info.sample_rate) : core::Json();
  j["device_type"] = info.device_type;
}

AudioOutputInfo describe_output(std::string name, std::optional<std::uint32_t> sample_rate) {
  // Has to be made before `name` is moved into the result below.
  const std::string lower = core::to_lower_full(name);
  AudioOutputInfo info;
  info.device_name = std::move(name);
  info.sample_rate = sample_rate;
  info.is_bluetooth = contains_any(lower, {"bluetooth", "wireless", "bt ", "airpods", "wh-", "headset"});
  // The first match wins: "Wireless Headset Speaker" contains both kinds of word and becomes
  // "Speaker", while "Wireless Headset" becomes "Headphones". The Bluetooth test above is
  // separate, so both names also count as Bluetooth.
  if (contains_any(lower, {"speaker"})) {
    info.device_type = "Speaker";
  } else if (contains_any(lower, {"headphone", "headset"})) {
    info.device_type = "Headphones";
  } else {
    info.device_type = "Unknown";
  }
  return info;
}

std::expected<AudioOutputInfo, std::string> get_active_audio_output(platform::AudioHost& host) {
  auto endpoint = host.default_endpoint(DataFlow::Render);
  if (!endpoint) return std::unexpected(std::string("Failed to get audio output info: No default output device found"));
  std::optional<std::uint32_t> rate;
  // An unreadable configuration is not a failure here: the rate stays empty and the device is
  // still described.
  if (auto config = host.default_config(*endpoint)) rate = config->sample_rate;
  return describe_output(endpoint->name.value_or("Unknown"), rate);
}

bool trigger_microphone_permission(platform::AudioHost& host, std::chrono::milliseconds hold) {
  auto endpoint = host.default_endpoint(DataFlow::Capture);
  if (!endpoint) {
    VL_INFO(kOutputDiscoveryTarget, "[trigger_audio_permission] No default input device found - permission likely denied");
    return false;
  }
  auto config = host.default_config(*endpoint);
  if (!config) {
    VL_INFO(kOutputDiscoveryTarget, "[trigger_audio_permission] Failed to get input config: {} - permission likely denied",
            config.error());
    return false;
  }
  // Keeps the device's own channel count and rate and fixes just the sample format, so the request
  // stays close to the default configuration.
  const platform::StreamConfig wanted{config->channels, config->sample_rate, platform::SampleFormat::F32};
  auto stream = host.build_input_stream(
      *endpoint, wanted, [](const platform::SampleBlock&) {},
      [](std::string_view error) { VL_ERROR(kOutputDiscoveryTarget, "Error in audio stream: {}", error); });
  if (!stream) {
    VL_INFO(kOutputDiscoveryTarget, "[trigger_audio_permission] Failed to build input stream: {} - permission likely denied",
            stream.error());
    return false;
  }
  if (auto played = (*stream)->play(); !played) {
    VL_INFO(kOutputDiscoveryTarget, "[trigger_audio_permission] Failed to play stream: {} - permission likely denied",
            played.error());
    return false;  // the stream is closed on the way out
  }
  // The local `stream` keeps the microphone open during this wait and is released on return.
  std::this_thread::sleep_for(hold);
  VL_INFO(kOutputDiscoveryTarget, "[trigger_audio_permission] Stream played successfully - permission granted");
  return true;
}

bool check_system_audio_permissions(platform::AudioHost& host) { return host.endpoints().has_value(); }

std::expected<std::vector<std::string>, std::string> list_system_audio_devices(platform::AudioHost& host) {
  auto endpoints = host.endpoints();
  if (!endpoints) {
    return std::unexpected(
        fmt::format("Failed to list system audio devices: Failed to enumerate output devices: {}", endpoints.error()));
  }
  std::vector<std::string> names;
  for (const auto& endpoint : *endpoints) {
    if (endpoint.flow == DataFlow::Render && endpoint.name) names.push_back(*endpoint.name);
  }
  return names;
}

}  // namespace velmora::audio
