/*
 * Lets recording code announce its events without knowing how they are shown. The free functions
 * find the holder in the program's managed state, take its current notifier and forward the event
 * to it. A holder starts with a notifier that only writes to the log, until another is installed.
 * A further notifier keeps the calls it gets and can be told to fail. The holder's and that
 * notifier's data are each guarded by a mutex, as events and changes may come from different
 * threads.
 */
#include "notifications/recording_notifier.h"

#include "core/log.h"

namespace velmora::notifications {
namespace {

constexpr const char* kRecordingNotifierTarget = "app_lib::notifications";

class LoggingRecordingNotifier final : public RecordingNotifier {
 public:
  std::expected<void, std::string> recording_started(const std::optional<std::string>& meeting_name) override {
    VL_INFO(kRecordingNotifierTarget, "Recording started notification requested (meeting: {})", meeting_name.value_or("none"));
    return {};
  }
  std::expected<void, std::string> recording_stopped() override {
    VL_INFO(kRecordingNotifierTarget, "Recording stopped notification requested");
    return {};
  }
  std::expected<void, std::string> recording_not_saved(const std::string& reason) override {
    VL_INFO(kRecordingNotifierTarget, "Recording not saved notification requested: {}", reason);
    return {};
  }
};

std::shared_ptr<RecordingNotifier> notifier_of(core::AppHandle& app) {
  auto holder = app.state.get<RecordingNotifierHolder>();
  // Null means that no holder is registered, because the holder itself keeps its notifier
  // non-null.
  return holder ? holder->current() : nullptr;
}

}  // namespace

std::shared_ptr<RecordingNotifier> logging_recording_notifier() {
  // Made once, on first use, and safely even with concurrent callers; every holder without a
  // notifier of its own shares this one, which has no state.
  static const auto notifier = std::make_shared<LoggingRecordingNotifier>();
  return notifier;
}

std::expected<void, std::string> FakeRecordingNotifier::recording_started(
    const std::optional<std::string>& meeting_name) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure is looked at, so calls answered with an error are listed too.
  started_.push_back(meeting_name);
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, std::string> FakeRecordingNotifier::recording_stopped() {
  std::lock_guard lock(mutex_);
  ++stopped_;
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, std::string> FakeRecordingNotifier::recording_not_saved(const std::string& reason) {
  std::lock_guard lock(mutex_);
  not_saved_.push_back(reason);
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void FakeRecordingNotifier::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  // The failure applies to all three events and stays until it is replaced; an empty optional
  // makes them succeed again.
  failure_ = std::move(text);
}

std::vector<std::optional<std::string>> FakeRecordingNotifier::started() const {
  std::lock_guard lock(mutex_);
  // Answers a copy made under the lock, so the caller's list does not change with later events.
  return started_;
}

std::size_t FakeRecordingNotifier::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::vector<std::string> FakeRecordingNotifier::not_saved() const {
  std::lock_guard lock(mutex_);
  return not_saved_;
}

RecordingNotifierHolder::RecordingNotifierHolder() : notifier_(logging_recording_notifier()) {}

RecordingNotifierHolder::RecordingNotifierHolder(std::shared_ptr<RecordingNotifier> notifier)
    : notifier_(notifier ? std::move(notifier) : logging_recording_notifier()) {}

void RecordingNotifierHolder::install(std::shared_ptr<RecordingNotifier> notifier) {
  if (!notifier) notifier = logging_recording_notifier();
  std::lock_guard lock(mutex_);
  // The swap leaves the old notifier in the parameter, which outlives the lock, so if this was its
  // last owner its destructor runs after the mutex is released.
  notifier_.swap(notifier);
}

std::shared_ptr<RecordingNotifier> RecordingNotifierHolder::current() const {
  std::lock_guard lock(mutex_);
  // The caller gets its own share: the notifier stays alive through the call even if another is
  // installed meanwhile, and the holder's lock is not held while it runs.
  return notifier_;
}

std::expected<void, std::string> show_recording_started_notification(core::AppHandle& app,
                                                                     const std::optional<std::string>& meeting_name) {
  auto notifier = notifier_of(app);
  if (!notifier) return std::unexpected(std::string("Recording notifier not available"));
  return notifier->recording_started(meeting_name);
}

std::expected<void, std::string> show_recording_stopped_notification(core::AppHandle& app) {
  auto notifier = notifier_of(app);
  if (!notifier) return std::unexpected(std::string("Recording notifier not available"));
  return notifier->recording_stopped();
}

std::expected<void, std::string> show_recording_not_saved_notification(core::AppHandle& app,
                                                                       const std::string& reason) {
  auto notifier = notifier_of(app);
  if (!notifier) return std::unexpected(std::string("Recording notifier not available"));
  return notifier->recording_not_saved(reason);
}

}  // namespace velmora::notifications
