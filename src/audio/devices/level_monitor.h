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

// Tells the monitor task to keep running; answers `is_audio_level_monitoring`.
inline std::atomic<bool> LEVEL_MONITOR_RUNNING{false};
// Bumped by every start. A task runs only while the flag is set and its own generation is
// the newest, so a start always ends every task started before it.
inline std::atomic<std::uint64_t> LEVEL_MONITOR_GENERATION{0};

// The pause between passes, and between clearing and setting the flag on a start.
inline constexpr std::chrono::milliseconds kLevelMonitorInterval{100};

// The state of one monitor task.
struct LevelMonitor {
  std::shared_ptr<core::EventSink> events;  // where "audio-levels" goes (every window)
  std::shared_ptr<core::Clock> clock;       // stamps the payload
  std::vector<std::string> device_names;
  float phase = 0.0f;

  // Sends a pass every `kLevelMonitorInterval` while `generation` is current; returns
  // once a stop or a newer start has happened.
  void run(std::uint64_t generation);
};

// Clears the flag, waits `kLevelMonitorInterval`, sets it and starts a new task for
// `device_names` on `app`'s event sink and clock. Returns after the wait.
void start_level_monitoring(core::AppHandle& app, std::vector<std::string> device_names);
// Clears the flag: the running task ends at its next pass.
void stop_level_monitoring();

}  // namespace velmora::audio
