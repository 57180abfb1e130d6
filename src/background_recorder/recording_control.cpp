/*
 * Puts the audio module's recording functions behind the RecordingControl interface and chooses
 * which implementation an app uses. Callers ask recording_control_of, which prefers an installed
 * control and otherwise answers the process-wide system one.
 */
#include "background_recorder/recording_control.h"

#include "audio/recording_flag.h"
#include "audio/recording/recording_start.h"
#include "audio/recording/recording_stop.h"

namespace velmora::background_recorder {
namespace {

class SystemRecordingControl final : public RecordingControl {
 public:
  std::expected<void, std::string> start(core::AppHandle& app, const std::string& meeting_name) override {
    return audio::start_recording_with_default_devices(app, meeting_name);
  }
  std::expected<audio::StopOutcome, std::string> shutdown(core::AppHandle& app, const std::string& save_path) override {
    return audio::shutdown_recording(app, save_path);
  }
  bool is_recording() const override { return audio::IS_RECORDING.load(); }
  bool is_recording_once_started() override {
    // The wait must come before the read: during a start the flag may still be clear, and a stop
    // would then find nothing to stop.
    audio::wait_for_start_in_progress();
    return audio::IS_RECORDING.load();
  }
  audio::RecordingStopListening listen_for_stops(std::function<void()> listener) override {
    return audio::listen_for_recording_stops(std::move(listener));
  }
};

}  // namespace

std::shared_ptr<RecordingControl> system_recording_control() {
  static const auto control = std::make_shared<SystemRecordingControl>();
  return control;
}

void RecordingControlHolder::install(std::shared_ptr<RecordingControl> control) {
  std::lock_guard lock(mutex_);
  control_ = std::move(control);
}

std::shared_ptr<RecordingControl> RecordingControlHolder::current() const {
  std::lock_guard lock(mutex_);
  // Hands out a shared owner, so a control that a caller is using survives a later install.
  return control_;
}

std::shared_ptr<RecordingControl> recording_control_of(core::AppHandle& app) {
  if (auto holder = app.state.get<RecordingControlHolder>()) {
    // A holder with nothing installed answers null and falls through to the system control.
    if (auto control = holder->current()) return control;
  }
  return system_recording_control();
}

}  // namespace velmora::background_recorder
