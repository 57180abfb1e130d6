// The desktop notifications shown when a recording starts and when it stops, as the
// recording commands ask for them.
//
// Callers use `show_recording_started_notification`,
// `show_recording_stopped_notification` and `show_recording_not_saved_notification`; each finds the program's
// `RecordingNotifierHolder` (managed state, registered once before the program serves)
// and asks its current `RecordingNotifier`. A failure is a text that the caller logs; it
// never changes the outcome of the start or the stop.
//
// Until the notifications subsystem installs its own notifier, both programs hold a
// `logging_recording_notifier()`, which only writes an info record. Tests record the
// calls with `FakeRecordingNotifier`.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace velmora::notifications {

// Contract: both calls may block briefly (a desktop notification service) and are safe
// from any thread; errors are short texts for the log.
class RecordingNotifier {
 public:
  virtual ~RecordingNotifier() = default;
  // A recording started. `meeting_name` is the name the caller of the start passed, or
  // nothing when none was passed (never a generated default name).
  virtual std::expected<void, std::string> recording_started(const std::optional<std::string>& meeting_name) = 0;
  // A recording stopped and was saved.
  virtual std::expected<void, std::string> recording_stopped() = 0;
  // A recording stopped, but its files could not be saved as they should: `reason` is the
  // finalisation's failure.
  virtual std::expected<void, std::string> recording_not_saved(const std::string& reason) = 0;
};

// Logs "Recording started notification requested (meeting: ...)" / "Recording stopped
// notification requested" / "Recording not saved notification requested: ..." at info
// level and succeeds.
std::shared_ptr<RecordingNotifier> logging_recording_notifier();

// Records every call and answers success or the failure set with `fail_with`; for tests.
class FakeRecordingNotifier final : public RecordingNotifier {
 public:
  std::expected<void, std::string> recording_started(const std::optional<std::string>& meeting_name) override;
  std::expected<void, std::string> recording_stopped() override;
  std::expected<void, std::string> recording_not_saved(const std::string& reason) override;

  // Later calls fail with `text` (nothing: they succeed again).
  void fail_with(std::optional<std::string> text);
  // The meeting name of every `recording_started` call, in order.
  std::vector<std::optional<std::string>> started() const;
  std::size_t stopped() const;
  // The reason of every `recording_not_saved` call, in order.
  std::vector<std::string> not_saved() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::optional<std::string>> started_;
  std::size_t stopped_ = 0;
  std::vector<std::string> not_saved_;
};

// Managed state: the recording notifier in use. Registered once per program (the
// notifications subsystem `install`s its own into it and never registers a second
// holder). Safe for concurrent use; the notifier is called outside the holder's lock.
class RecordingNotifierHolder {
 public:
  // Starts with `logging_recording_notifier()`.
  RecordingNotifierHolder();
  explicit RecordingNotifierHolder(std::shared_ptr<RecordingNotifier> notifier);

  // Replaces the notifier in use (null: the logging one again).
  void install(std::shared_ptr<RecordingNotifier> notifier);
  // The notifier in use (never null).
  std::shared_ptr<RecordingNotifier> current() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<RecordingNotifier> notifier_;
};

// Shows the recording-started notification through the program's notifier. Fails with
// the notifier's text, or "Recording notifier not available" when no
// `RecordingNotifierHolder` is registered.
std::expected<void, std::string> show_recording_started_notification(core::AppHandle& app,
                                                                     const std::optional<std::string>& meeting_name);
// The same for the recording-stopped notification.
std::expected<void, std::string> show_recording_stopped_notification(core::AppHandle& app);
// The same for the notification that a recording stopped but could not be saved.
std::expected<void, std::string> show_recording_not_saved_notification(core::AppHandle& app, const std::string& reason);

}  // namespace velmora::notifications
