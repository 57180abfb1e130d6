// The capture layer: audio endpoints, their stream configurations, and input streams.
//
// An endpoint either captures (a microphone) or renders (speakers, headphones). An input
// stream opened on a rendering endpoint records what that endpoint plays (loopback).
//
// `system_audio_host()` is the PulseAudio implementation: rendering endpoints are sinks,
// capturing endpoints are the sources that are not a sink's monitor, and loopback
// capture of a sink records its monitor source. `FakeAudioHost` (fake_audio_host.h) is
// an in-memory host for tests.
//
// Every `AudioHost` method is safe for concurrent use and blocks on the audio server;
// call it from a blocking task, never from a capture callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::platform {

enum class DataFlow { Capture, Render };

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64".
const char* to_string(SampleFormat format);
// Bytes per sample of `format`.
std::size_t sample_bytes(SampleFormat format);

// What a stream is opened with. The layer picks the buffer size itself.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat sample_format = SampleFormat::F32;

  bool operator==(const StreamConfig&) const = default;
};

// A range of configurations an endpoint supports.
struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_size;  // frames, when known
  SampleFormat sample_format = SampleFormat::F32;

  // The range's channels and format at its maximum rate.
  StreamConfig at_max_rate() const { return {channels, max_sample_rate, sample_format}; }
};

// For log records: "ConfigRange { channels: 2, min_sample_rate: 44100, max_sample_rate:
// 48000, ... }".
std::string describe(const ConfigRange& range);

// One active endpoint as the layer listed it.
struct Endpoint {
  std::string id;  // the layer's key for the endpoint (PulseAudio: the sink or source name)
  DataFlow flow = DataFlow::Capture;
  // The display name; empty when it could not be read (the endpoint is then skipped by
  // whoever needs a name).
  std::optional<std::string> name;

  bool operator==(const Endpoint&) const = default;
};

// One block of interleaved samples in the stream's format. The bytes are valid only
// during the data callback.
struct SampleBlock {
  SampleFormat format = SampleFormat::F32;
  std::span<const std::byte> bytes;

  std::size_t sample_count() const { return bytes.size() / sample_bytes(format); }
  // The samples as `T`; `T` must match `format`.
  template <class T>
  std::span<const T> as() const {
    return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
  }
};

// Called on the stream's capture thread for every delivered block.
using DataCallback = std::function<void(const SampleBlock&)>;
// Called on the stream's capture thread when the stream fails while running, with a
// text that describes the failure. A removed device reads "device is no longer
// available (...)". Called at most once; no data callback follows it.
using ErrorCallback = std::function<void(std::string_view)>;

// An open input stream with its own capture thread. Built paused.
//
// Destroying it releases the stream: it waits until the capture thread has ended, so no
// callback runs afterwards. (Destroying it from one of its own callbacks does not wait;
// the stream is then released on another thread.)
class InputStream {
 public:
  virtual ~InputStream() = default;
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Starts / stops the delivery of blocks. The texts of failures are the layer's own.
  virtual std::expected<void, std::string> play() = 0;
  virtual std::expected<void, std::string> pause() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  AudioHost() = default;
  AudioHost(const AudioHost&) = delete;
  AudioHost& operator=(const AudioHost&) = delete;

  // Every active endpoint, in the system's order (PulseAudio: sinks, then sources that
  // are not monitors). Fails when the audio server cannot be asked.
  virtual std::expected<std::vector<Endpoint>, std::string> endpoints() = 0;

  // The default endpoint of `flow`, or none (also when the server cannot be asked).
  virtual std::optional<Endpoint> default_endpoint(DataFlow flow) = 0;

  // The endpoint's default configuration (its own rate and channel count).
  virtual std::expected<StreamConfig, std::string> default_config(const Endpoint& endpoint) = 0;

  // The configuration ranges the endpoint supports, in the layer's order (may be empty).
  virtual std::expected<std::vector<ConfigRange>, std::string> supported_configs(const Endpoint& endpoint) = 0;

  // Opens a paused input stream on `endpoint` with `config` (on a rendering endpoint:
  // loopback capture of what it plays). `on_data` and `on_error` run on the stream's own
  // capture thread. Fails with the layer's text.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Endpoint& endpoint,
                                                                                      const StreamConfig& config,
                                                                                      DataCallback on_data,
                                                                                      ErrorCallback on_error) = 0;
};

// The PulseAudio host of this process (connects per call; no server is started).
// The returned object lives for the whole process.
std::shared_ptr<AudioHost> system_audio_host();

}  // namespace velmora::platform
