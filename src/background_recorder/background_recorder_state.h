// The managed state of meeting detection and background recording, with the detection
// status that `get_meeting_detection_status` answers.
//
// One `BackgroundRecorderState` is registered at start and lives until exit. Every field
// sits behind a lock of its own (`core::Guarded`); code takes one field's lock at a
// time, only to copy or assign, and never across a wait, a window request, an event or
// a call into another subsystem.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/json.h"

namespace velmora::background_recorder {

using Instant = std::chrono::steady_clock::time_point;

// One classification result of the detector; also the `meeting-detected` payload.
struct MeetingDetection {
  std::string platform;
  std::vector<std::string> apps;
  std::string reason;
  float confidence = 0;
  std::string prompt_key;
  std::optional<std::string> suggested_meeting_name;
  bool operator==(const MeetingDetection&) const = default;
};
void to_json(core::Json& json, const MeetingDetection& detection);

struct MeetingDetectionStatus {
  bool is_running = false;
  std::string platform = "linux";
  std::vector<std::string> last_detected_apps;
  std::optional<MeetingDetection> last_detection;
  bool prompt_visible = false;
  std::optional<std::string> last_scan_at;
  std::vector<std::string> raw_detected_apps;
  std::vector<std::string> filtered_detected_apps;
  std::optional<std::string> classification_result;
  std::optional<std::string> rejection_reason;
  std::optional<bool> accessibility_trusted;  // never known on this platform
  bool auto_stop_pending = false;
  std::optional<std::string> auto_stop_deadline;
  bool stop_prompt_visible = false;
  std::optional<std::string> stop_prompt_reason;
};
// The fifteen keys in their fixed order; absent values as null.
void to_json(core::Json& json, const MeetingDetectionStatus& status);

// A background task of this subsystem (the detector's poll loop, the automatic-stop
// timer): a stop request plus the cancellation of its pending timer. Copies share the
// same task. `abort` asks the task to stop (it checks at its waits) and cancels the
// timer it is waiting on, so the work behind that timer never runs. Safe for concurrent
// use.
class BackgroundTaskHandle {
 public:
  BackgroundTaskHandle();

  void abort() const;
  bool stop_requested() const;
  // The task waits on a timer from now on; `cancel` cancels it. On an aborted handle
  // `cancel` runs at once.
  void set_pending_timer(std::function<void()> cancel) const;
  // The same task (copies compare equal).
  bool operator==(const BackgroundTaskHandle& other) const { return shared_ == other.shared_; }

 private:
  struct Shared {
    std::stop_source stop;
    std::mutex mutex;
    std::function<void()> cancel_timer;
  };
  std::shared_ptr<Shared> shared_;
};

struct BackgroundRecorderState {
  // The prompt key of the detection whose recording the recording prompt started.
  core::Guarded<std::optional<std::string>> detected_recording_key;
  core::Guarded<std::optional<BackgroundTaskHandle>> detector_task;
  core::Guarded<std::optional<BackgroundTaskHandle>> auto_stop_task;
  // Per prompt key, the instant until which that prompt stays quiet.
  core::Guarded<std::map<std::string, Instant>> prompt_cooldowns;
  core::Guarded<MeetingDetectionStatus> status;
  // When the current recording was first seen running.
  core::Guarded<std::optional<Instant>> recording_started_at;
  core::Guarded<std::optional<Instant>> last_reminder_at;
  // A background stop is in progress.
  core::Guarded<bool> finalizing{false};
  // How many answers to the recording prompt are starting a recording (a second answer
  // refused while the first one's start runs must not end the first one's).
  core::Guarded<int> prompt_start_in_progress{0};
  core::Guarded<bool> meeting_seen_during_recording{false};
};

// Enters `key` with `deadline`, replacing an earlier deadline, later or earlier. The
// caller holds the map's lock.
void set_prompt_cooldown(std::map<std::string, Instant>& cooldowns, std::string key, Instant deadline);
// True while `now` lies strictly before the key's deadline; a key never set is not
// cooling down.
bool prompt_cooldown_active(const std::map<std::string, Instant>& cooldowns, const std::string& key, Instant now);

// `now` plus `seconds`, held at the clock's last instant when that would pass it (a
// huge cool-down means "for ever", never an overflow).
Instant saturating_deadline(Instant now, std::uint64_t seconds);

}  // namespace velmora::background_recorder
