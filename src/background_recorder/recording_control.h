// What background recording drives of recording control: the start with the preferred
// or default devices, the stop sequence, and whether a recording runs. The program uses
// the real one (`system_recording_control`); tests install fakes with
// `install_recording_control`.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/recording/recording_stop.h"
#include "audio/recording/recording_stop_listeners.h"
#include "core/app_handle.h"

namespace velmora::background_recorder {

// Contract: `start` and `shutdown` block (run them from a blocking task) and answer
// nothing or recording control's own error text; `is_recording` only reads a flag.
// Safe from any thread.
class RecordingControl {
 public:
  virtual ~RecordingControl() = default;
  // Starts a recording named `meeting_name` ("Recording already in progress" when one
  // runs); recording control has sent `recording-started` when it succeeds.
  virtual std::expected<void, std::string> start(core::AppHandle& app, const std::string& meeting_name) = 0;
  // Stops and saves the running recording; succeeds at once when none runs. The answer
  // says whether the recording's files could be saved.
  virtual std::expected<audio::StopOutcome, std::string> shutdown(core::AppHandle& app,
                                                                  const std::string& save_path) = 0;
  // `IS_RECORDING`.
  virtual bool is_recording() const = 0;
  // What a stop asks: waits for a start that is under way to end (blocks, as `start`
  // does), then answers `is_recording`. So a stop that arrives during a start stops the
  // recording that start makes instead of finding none.
  virtual bool is_recording_once_started() { return is_recording(); }
  // Calls `listener` after every stop of a recording, whoever asked for it, until the
  // answer goes (see audio/recording/recording_stop_listeners.h: on the stopping thread,
  // once `IS_RECORDING` is clear, before `recording-stopped`).
  virtual audio::RecordingStopListening listen_for_stops(std::function<void()> listener) = 0;
};

// Recording control itself, on this system's devices.
std::shared_ptr<RecordingControl> system_recording_control();

// Managed state: the recording control in use (the system's unless a test installs
// another). Safe for concurrent use.
class RecordingControlHolder {
 public:
  void install(std::shared_ptr<RecordingControl> control);
  std::shared_ptr<RecordingControl> current() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<RecordingControl> control_;
};

// The control of `app`: its holder's, else the system's.
std::shared_ptr<RecordingControl> recording_control_of(core::AppHandle& app);

}  // namespace velmora::background_recorder
