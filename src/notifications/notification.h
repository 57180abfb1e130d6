// The notification record: what one desktop notification says, its kind, priority and
// time-out, and the members carried for richer notifications (identifier, icon, sound,
// actions). Built by the program (`Notification::make`) or read from a page's JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/args.h"
#include "core/json.h"

namespace velmora::notifications {

// The kinds; `MeetingReminder` and `SystemError` carry data that nothing reads.
struct NotificationType {
  enum class Kind {
    RecordingStarted,
    RecordingStopped,
    RecordingPaused,
    RecordingResumed,
    TranscriptionComplete,
    MeetingReminder,
    SystemError,
    Test,
  };
  Kind kind = Kind::Test;
  std::uint64_t reminder_minutes = 0;  // MeetingReminder
  std::string error_text;              // SystemError

  bool operator==(const NotificationType&) const = default;
};

enum class NotificationPriority { Low, Normal, High, Critical };

struct NotificationTimeout {
  enum class Kind { Never, Seconds, Default };
  Kind kind = Kind::Default;
  std::uint64_t seconds = 0;  // Seconds

  bool operator==(const NotificationTimeout&) const = default;
};

enum class NotificationActionType { Button, Reply };

struct NotificationAction {
  std::string id;
  std::string title;
  NotificationActionType action_type = NotificationActionType::Button;

  bool operator==(const NotificationAction&) const = default;
};

struct Notification {
  std::optional<std::string> id;
  std::string title;
  std::string body;
  NotificationType notification_type;
  NotificationPriority priority = NotificationPriority::Normal;
  NotificationTimeout timeout;
  std::optional<std::string> icon;
  bool sound = true;
  std::vector<NotificationAction> actions;

  // Title "Velmora", the given body and kind, priority Normal, time-out Default, sound
  // on, no identifier, icon or actions.
  static Notification make(std::string body, NotificationType::Kind kind);

  bool operator==(const Notification&) const = default;
};

// A JSON value as a notification: an object (required: title, body, notification_type,
// priority, timeout, sound, actions; id and icon may be absent or null; other keys
// skipped) or an array of the nine values in member order. Enumerations are a name, or
// an object with one member: the name, with its data (null for a name without data).
// Fails with the reader's message, the member at fault named first.
std::expected<Notification, std::string> read_notification(const core::Json& value);

}  // namespace velmora::notifications

namespace velmora::commands {
template <>
struct ArgType<notifications::Notification> {
  static std::string name() { return "Notification"; }
  static std::expected<notifications::Notification, std::string> decode(const core::Json& v) {
    return notifications::read_notification(v);
  }
};
}  // namespace velmora::commands
