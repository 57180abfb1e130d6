/*
 * Turns the detection records into JSON and supplies the two mechanisms the detector leans on: a
 * shared stop handle and the cool-down deadlines. Copies of a handle point at one stop flag and
 * one timer canceller, so aborting through one copy is seen by the others. A cool-down is computed
 * by `saturating_deadline`, stored under its prompt key, and later compared with the current
 * instant.
 */
#include "background_recorder/background_recorder_state.h"

#include <limits>

namespace velmora::background_recorder {

namespace {
template <class T>
core::Json or_null(const std::optional<T>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}
}  // namespace

void to_json(core::Json& json, const MeetingDetection& detection) {
  json = core::Json::object();
  json["platform"] = detection.platform;
  json["apps"] = detection.apps;
  json["reason"] = detection.reason;
  json["confidence"] = core::json_f32(detection.confidence);
  json["prompt_key"] = detection.prompt_key;
  json["suggested_meeting_name"] = or_null(detection.suggested_meeting_name);
}

void to_json(core::Json& json, const MeetingDetectionStatus& status) {
  json = core::Json::object();
  json["is_running"] = status.is_running;
  json["platform"] = status.platform;
  json["last_detected_apps"] = status.last_detected_apps;
  json["last_detection"] = status.last_detection ? core::Json(*status.last_detection) : core::Json(nullptr);
  json["prompt_visible"] = status.prompt_visible;
  json["last_scan_at"] = or_null(status.last_scan_at);
  json["raw_detected_apps"] = status.raw_detected_apps;
  json["filtered_detected_apps"] = status.filtered_detected_apps;
  json["classification_result"] = or_null(status.classification_result);
  json["rejection_reason"] = or_null(status.rejection_reason);
  json["accessibility_trusted"] = or_null(status.accessibility_trusted);
  json["auto_stop_pending"] = status.auto_stop_pending;
  json["auto_stop_deadline"] = or_null(status.auto_stop_deadline);
  json["stop_prompt_visible"] = status.stop_prompt_visible;
  json["stop_prompt_reason"] = or_null(status.stop_prompt_reason);
}

BackgroundTaskHandle::BackgroundTaskHandle() : shared_(std::make_shared<Shared>()) {}

// Raises the stop flag before taking the mutex, while `set_pending_timer` tests it under that
// mutex. A timer registered during an abort is therefore cancelled by one side or the other. A
// second abort finds no canceller left.
void BackgroundTaskHandle::abort() const {
  shared_->stop.request_stop();
  std::function<void()> cancel;
  {
    std::lock_guard lock(shared_->mutex);
    cancel = std::move(shared_->cancel_timer);
    shared_->cancel_timer = nullptr;
  }
  // Called after the mutex is released, so the canceller may use this handle again without
  // deadlocking.
  if (cancel) cancel();
}

bool BackgroundTaskHandle::stop_requested() const { return shared_->stop.stop_requested(); }

void BackgroundTaskHandle::set_pending_timer(std::function<void()> cancel) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->stop.stop_requested()) {
      // An earlier canceller is replaced without being called.
      shared_->cancel_timer = std::move(cancel);
      return;
    }
  }
  if (cancel) cancel();
}

void set_prompt_cooldown(std::map<std::string, Instant>& cooldowns, std::string key, Instant deadline) {
  cooldowns.insert_or_assign(std::move(key), deadline);
}

bool prompt_cooldown_active(const std::map<std::string, Instant>& cooldowns, const std::string& key, Instant now) {
  auto it = cooldowns.find(key);
  return it != cooldowns.end() && now < it->second;
}

Instant saturating_deadline(Instant now, std::uint64_t seconds) {
  using Duration = Instant::duration;
  const auto room = Instant::max() - now;  // never negative for a clock's own instants
  const auto per_second = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
  // Dividing the room, instead of multiplying the seconds, keeps the test itself from overflowing.
  // With 5.5 s of room, 5 seconds gives `now` + 5 s and 6 gives the clock's last instant.
  if (room.count() < 0 || seconds > static_cast<std::uint64_t>(room.count() / per_second)) return Instant::max();
  return now + Duration(static_cast<Duration::rep>(seconds) * per_second);
}

}  // namespace velmora::background_recorder
