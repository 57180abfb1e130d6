// An in-memory capture layer for tests: endpoints with configurations that tests set,
// scripted enumeration results, and streams whose blocks and failures tests deliver.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.h"

namespace velmora::platform {

struct FakeEndpoint {
  FakeEndpoint(Endpoint e,
               std::expected<StreamConfig, std::string> config = std::unexpected(std::string("no default configuration")),
               std::expected<std::vector<ConfigRange>, std::string> supported = std::vector<ConfigRange>{})
      : endpoint(std::move(e)), default_config(std::move(config)), ranges(std::move(supported)) {}

  Endpoint endpoint;
  std::expected<StreamConfig, std::string> default_config = std::unexpected(std::string("no default configuration"));
  std::expected<std::vector<ConfigRange>, std::string> ranges = std::vector<ConfigRange>{};
  std::optional<std::string> build_error;  // build_input_stream fails with it
  std::optional<std::string> play_error;   // play fails with it
  std::optional<std::string> pause_error;  // pause fails with it
};

// One stream built by the fake host. Tests deliver blocks and failures through it; they
// reach the callbacks on the calling thread, only while the stream plays and is not
// released. Release waits for a delivery in progress.
class FakeStream {
 public:
  FakeStream(Endpoint endpoint, StreamConfig config, DataCallback on_data, ErrorCallback on_error)
      : endpoint_(std::move(endpoint)), config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  const Endpoint& endpoint() const { return endpoint_; }
  const StreamConfig& config() const { return config_; }
  bool playing() const;
  bool released() const;
  int pause_calls() const;

  // False (and nothing called) when the stream is not playing or already released.
  bool deliver(SampleFormat format, std::span<const std::byte> bytes);
  template <class T>
  bool deliver_samples(SampleFormat format, const std::vector<T>& samples) {
    return deliver(format, std::as_bytes(std::span<const T>(samples)));
  }
  // Calls the error callback (unless released).
  bool fail(std::string_view text);

 private:
  friend class FakeInputStream;
  Endpoint endpoint_;
  StreamConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  mutable std::mutex mutex_;  // held while a callback runs
  bool playing_ = false;
  bool released_ = false;
  int pause_calls_ = 0;
};

class FakeAudioHost final : public AudioHost {
 public:
  // What the `call`-th enumeration (from 0) returns, or none for the regular answer.
  using EnumerationScript =
      std::function<std::optional<std::expected<std::vector<Endpoint>, std::string>>(std::size_t call)>;

  void add(FakeEndpoint endpoint);
  // Removes the endpoint with this id (an unplugged device); its streams keep running.
  void remove(const std::string& id);
  void set_default(DataFlow flow, std::optional<std::string> id);
  void script_enumeration(EnumerationScript script);
  // Every enumeration fails with `error` (none: back to normal).
  void fail_enumeration(std::optional<std::string> error);

  // Ids of every build attempt, in order (failed ones included).
  std::vector<std::string> build_attempts() const;
  // Streams built successfully, in order.
  std::vector<std::shared_ptr<FakeStream>> streams() const;

  std::expected<std::vector<Endpoint>, std::string> endpoints() override;
  std::optional<Endpoint> default_endpoint(DataFlow flow) override;
  std::expected<StreamConfig, std::string> default_config(const Endpoint& endpoint) override;
  std::expected<std::vector<ConfigRange>, std::string> supported_configs(const Endpoint& endpoint) override;
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Endpoint& endpoint,
                                                                              const StreamConfig& config,
                                                                              DataCallback on_data,
                                                                              ErrorCallback on_error) override;

 private:
  const FakeEndpoint* find_locked(const Endpoint& endpoint) const;

  mutable std::mutex mutex_;
  std::vector<FakeEndpoint> endpoints_;
  std::optional<std::string> default_capture_;
  std::optional<std::string> default_render_;
  EnumerationScript script_;
  std::optional<std::string> enumeration_error_;
  std::size_t enumeration_calls_ = 0;
  std::vector<std::string> build_attempts_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
};

}  // namespace velmora::platform
