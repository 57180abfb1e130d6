// A short-lived connection to the PulseAudio server for questions about its devices.
// Runs its own main loop on the calling thread; every call blocks until the server
// answers or a deadline passes. Not for concurrent use: one per call site.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_operation;

namespace velmora::platform::pulse {

// Client name shown by the server.
inline constexpr const char* kClientName = "Velmora";

// A sink or a source as the server describes it.
struct DeviceInfo {
  std::string name;         // the key to open
  std::string description;  // the name shown to the user (may be empty)
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
  bool is_monitor = false;     // sources only: the monitor of a sink
  std::string monitor_source;  // sinks only: the source that records what the sink plays
};

struct ServerDefaults {
  std::string sink;
  std::string source;
};

class Query {
 public:
  // Connects without starting a server. Fails with "Failed to connect to PulseAudio: {}".
  static std::expected<std::unique_ptr<Query>, std::string> connect(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  std::expected<std::vector<DeviceInfo>, std::string> sinks();
  std::expected<std::vector<DeviceInfo>, std::string> sources();
  std::expected<ServerDefaults, std::string> defaults();

 private:
  Query(pa_mainloop* loop, pa_context* context, std::chrono::milliseconds timeout);
  // Runs the loop until `done` or the deadline; false on time-out or loop failure.
  bool run_until(const std::function<bool()>& done);
  // Waits for `op` (taking it over); false when it did not finish in time.
  bool wait(pa_operation* op);
  std::string last_error() const;

  pa_mainloop* loop_;
  pa_context* context_;
  std::chrono::milliseconds timeout_;
};

}  // namespace velmora::platform::pulse
