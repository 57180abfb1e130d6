// Level monitoring for the device pickers: a background task that sends "audio-levels"
// ten times a second for a list of device names. The levels are synthetic (a smooth
// |sin| curve, the same for every device); no audio stream is opened.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::audio {

// One entry of the "audio-levels" payload.
struct AudioLevel {
  std::string device_name;
  std::string device_type = "input";
  float rms_level = 0.0f;
  float peak_level = 0.0f;
  bool is_active = false;
};

// {"device_name", "device_type", "rms_level", "peak_level", "is_active"} in this order.
void to_json(core::Json& j, const AudioLevel& level);

// The levels of one pass at `phase` for `devices` (in their order).
std::vector<AudioLevel> synthetic_levels(const std::vector<std::string>& devices, float phase);

// {"timestamp": ms since the Unix epoch (0 before 1970), "levels": [...]}.
core::Json audio_levels_payload(std::chrono::system_clock::time_point now, const std::vector<AudioLevel>& levels);

// The running flag and the monitor tasks. A start ends every task started before it: each
// task carries the generation it was started with and ends at its next pass once a newer
// start or a stop has happened.
class LevelMonitor {
 public:
  // The pause between passes, and between clearing and setting the flag on a start.
  static constexpr std::chrono::milliseconds kInterval{100};

  // Clears the flag, waits `kInterval`, sets it and starts a new task for `devices` that
  // emits through `app`'s event sink, stamped by `app`'s clock. Returns after the wait.
  void start(core::AppHandle& app, std::vector<std::string> devices);
  // Clears the flag: the running task ends at its next pass.
  void stop();
  bool running() const { return flags_->running.load(); }

 private:
  // Shared with the tasks, which may outlive the monitor object.
  struct Flags {
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> generation{0};
    bool current(std::uint64_t g) const { return running.load() && generation.load() == g; }
  };
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

// The process-wide monitor of the level commands.
LevelMonitor& level_monitor();

}  // namespace velmora::audio
