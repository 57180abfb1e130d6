// The PulseAudio capture layer: sinks are the rendering endpoints, sources that are not
// a sink's monitor the capturing ones. PulseAudio converts sample formats itself and
// has no ranges, so a device's one configuration is its own rate and channel count with
// 32-bit float samples.
#include <fmt/format.h>

#include "platform/audio/audio_host.h"
#include "platform/audio/pulse_input_stream.h"
#include "platform/audio/pulse_query.h"

namespace velmora::platform {
namespace {

// An empty description becomes no name at all, so the endpoint carries nullopt instead of a blank
// label.
std::optional<std::string> display_name(const pulse::DeviceInfo& d) {
  if (d.description.empty()) return std::nullopt;
  return d.description;
}

// The endpoint id is the PulseAudio device name. find_device compares against it later, and
// build_input_stream passes it on as the source to record.
Endpoint to_endpoint(const pulse::DeviceInfo& d, DataFlow flow) { return Endpoint{d.name, flow, display_name(d)}; }

// The sinks (flow Render) or non-monitor sources (flow Capture) of one connection.
std::expected<std::vector<pulse::DeviceInfo>, std::string> devices_of(pulse::Query& query, DataFlow flow) {
  if (flow == DataFlow::Render) return query.sinks();
  auto sources = query.sources();
  if (!sources) return sources;
  // A monitor records what its sink plays, and that is already reachable through the Render
  // endpoint, so listing it here would show the same sound twice.
  std::erase_if(*sources, [](const pulse::DeviceInfo& d) { return d.is_monitor; });
  return sources;
}

// Looks the device up again on a new connection, so the answer reflects the server at the time of
// the call. An endpoint whose device has gone since it was listed gets the "No such" error, and so
// does a monitor asked for as a Capture endpoint.
std::expected<pulse::DeviceInfo, std::string> find_device(const Endpoint& endpoint) {
  auto query = pulse::Query::connect();
  if (!query) return std::unexpected(query.error());
  auto devices = devices_of(**query, endpoint.flow);
  if (!devices) return std::unexpected(devices.error());
  for (auto& d : *devices) {
    if (d.name == endpoint.id) return std::move(d);
  }
  return std::unexpected(fmt::format("No such PulseAudio {}: {}", endpoint.flow == DataFlow::Render ? "sink" : "source",
                                     endpoint.id));
}

// The format is F32 whatever the device uses itself; only the rate and channel count come from the
// device.
StreamConfig native_config(const pulse::DeviceInfo& d) { return {d.channels, d.sample_rate, SampleFormat::F32}; }

class PulseAudioHost final : public AudioHost {
 public:
  std::expected<std::vector<Endpoint>, std::string> endpoints() override {
    // One connection serves both lists. If either list fails the whole call fails, so a caller
    // never takes a partial list for the full set.
    auto query = pulse::Query::connect();
    if (!query) return std::unexpected(query.error());
    auto sinks = devices_of(**query, DataFlow::Render);
    if (!sinks) return std::unexpected(sinks.error());
    auto sources = devices_of(**query, DataFlow::Capture);
    if (!sources) return std::unexpected(sources.error());
    std::vector<Endpoint> out;
    out.reserve(sinks->size() + sources->size());
    for (const auto& d : *sinks) out.push_back(to_endpoint(d, DataFlow::Render));
    for (const auto& d : *sources) out.push_back(to_endpoint(d, DataFlow::Capture));
    return out;
  }

  std::optional<Endpoint> default_endpoint(DataFlow flow) override {
    auto query = pulse::Query::connect();
    // Failures to connect or to query end as nullopt, so the caller cannot tell them from a server
    // that has no default.
    if (!query) return std::nullopt;
    auto defaults = (*query)->defaults();
    if (!defaults) return std::nullopt;
    const std::string& wanted = flow == DataFlow::Render ? defaults->sink : defaults->source;
    if (wanted.empty()) return std::nullopt;
    // The default is only a name, so it is searched in the filtered list, which supplies the
    // description too.
    auto devices = devices_of(**query, flow);
    if (!devices) return std::nullopt;
    for (const auto& d : *devices) {
      if (d.name == wanted) return to_endpoint(d, flow);
    }
    return std::nullopt;  // e.g. the default source is a sink's monitor: not a capture endpoint
  }

  std::expected<StreamConfig, std::string> default_config(const Endpoint& endpoint) override {
    auto device = find_device(endpoint);
    if (!device) return std::unexpected(device.error());
    return native_config(*device);
  }

  std::expected<std::vector<ConfigRange>, std::string> supported_configs(const Endpoint& endpoint) override {
    auto device = find_device(endpoint);
    if (!device) return std::unexpected(device.error());
    ConfigRange range;
    range.channels = device->channels;
    // The range holds a single rate: a 48000 Hz device gives 48000 to 48000.
    range.min_sample_rate = device->sample_rate;
    range.max_sample_rate = device->sample_rate;
    range.sample_format = SampleFormat::F32;
    return std::vector<ConfigRange>{range};
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Endpoint& endpoint,
                                                                              const StreamConfig& config,
                                                                              DataCallback on_data,
                                                                              ErrorCallback on_error) override {
    // A capture endpoint is not looked up first; if its source has gone, opening the stream
    // reports it. A render endpoint needs the lookup, because sound is recorded from a sink
    // through its monitor source.
    std::string source = endpoint.id;
    if (endpoint.flow == DataFlow::Render) {
      auto sink = find_device(endpoint);
      if (!sink) return std::unexpected(sink.error());
      if (sink->monitor_source.empty()) {
        return std::unexpected(fmt::format("PulseAudio sink {} has no monitor source", endpoint.id));
      }
      source = sink->monitor_source;
    }
    return pulse::open_record_stream(source, config, std::move(on_data), std::move(on_error));
  }
};

}  // namespace

std::shared_ptr<AudioHost> system_audio_host() {
  // Built on the first call, with the thread-safe initialisation of a local static, and shared by
  // later callers. The host has no fields, so calls share no state through it.
  static const std::shared_ptr<AudioHost> host = std::make_shared<PulseAudioHost>();
  return host;
}

}  // namespace velmora::platform
