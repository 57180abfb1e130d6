/*
 * Sends level events to the front end at a fixed interval, with values computed from a sine curve
 * and not read from a device. A start hands a LevelMonitor to the blocking pool, where it loops
 * until the shared running flag is cleared or the shared generation counter moves on. The flag
 * serves the stop; the counter keeps a restart from leaving two loops running.
 */
#include "audio/devices/level_monitor.h"

#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kLevelMonitorTarget = "app_lib::audio::simple_level_monitor";

}  // namespace

void to_json(core::Json& j, const AudioLevel& level) {
  j = core::Json::object();
  j["device_name"] = level.device_name;
  j["device_type"] = level.device_type;
  j["rms_level"] = core::json_f32(level.rms_level);
  j["peak_level"] = core::json_f32(level.peak_level);
  j["is_active"] = level.is_active;
}

std::vector<AudioLevel> synthetic_levels(const std::vector<std::string>& devices, float phase) {
  // The level stays within 0 and 0.8, so the peak of 1.2 times that is at most 0.96. At phase 0.1
  // the level is about 0.08 and inactive; at 0.2 it is about 0.16 and active. Every device gets
  // the same values.
  const float level = std::fabs(std::sin(phase)) * 0.8f;
  std::vector<AudioLevel> levels;
  levels.reserve(devices.size());
  for (const auto& name : devices) {
    levels.push_back(AudioLevel{name, "input", level, 1.2f * level, level > 0.1f});
  }
  return levels;
}

core::Json audio_levels_payload(std::chrono::system_clock::time_point now, const std::vector<AudioLevel>& levels) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  core::Json payload = core::Json::object();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast
  // to unsigned; it becomes 0 instead.
  payload["timestamp"] = static_cast<std::uint64_t>(ms > 0 ? ms : 0);
  core::Json list = core::Json::array();
  for (const auto& level : levels) list.push_back(core::Json(level));
  payload["levels"] = std::move(list);
  return payload;
}

namespace {
// The flag alone is not enough: a restart sets it again, and a task of generation 4 would go on
// beside the new one. It ends because the counter then reads 5.
bool is_current(std::uint64_t generation) {
  return LEVEL_MONITOR_RUNNING.load() && LEVEL_MONITOR_GENERATION.load() == generation;
}
}  // namespace

void LevelMonitor::run(std::uint64_t generation) {
  while (is_current(generation)) {
    std::this_thread::sleep_for(kLevelMonitorInterval);
    // A stop or a newer start during the pause ends the task without a stale event.
    if (!is_current(generation)) break;
    phase += 0.1f;
    auto payload = audio_levels_payload(clock->now(), synthetic_levels(device_names, phase));
    // A failed send is logged and the loop goes on with the next interval.
    if (auto sent = events->emit("audio-levels", payload); !sent) {
      VL_ERROR(kLevelMonitorTarget, "Failed to emit audio levels: {}", sent.error());
    }
  }
  VL_INFO(kLevelMonitorTarget, "Audio level monitoring task ended");
}

void start_level_monitoring(core::AppHandle& app, std::vector<std::string> device_names) {
  VL_INFO(kLevelMonitorTarget, "Starting simplified audio level monitoring for devices: {}", device_names);
  LEVEL_MONITOR_RUNNING.store(false);
  // Every task started before this one sees a newer generation and ends, whatever the
  // timing of the flag below.
  const std::uint64_t generation = ++LEVEL_MONITOR_GENERATION;
  // Blocks the caller for one interval, giving an older task time to wake up and end before the
  // flag is set again.
  std::this_thread::sleep_for(kLevelMonitorInterval);
  LEVEL_MONITOR_RUNNING.store(true);
  app.runtime->spawn_blocking(
      [monitor = LevelMonitor{app.events, app.clock, std::move(device_names)}, generation]() mutable {
        monitor.run(generation);
      });
}

// Returns without waiting for the task, which notices the cleared flag at its next test; an event
// already being built can still go out.
void stop_level_monitoring() {
  VL_INFO(kLevelMonitorTarget, "Stopping simplified audio level monitoring");
  LEVEL_MONITOR_RUNNING.store(false);
}

}  // namespace velmora::audio
