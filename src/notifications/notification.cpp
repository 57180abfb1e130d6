/*
 * Builds notifications for the program and reads them from JSON. Reading goes from the outside in:
 * the record is split into values by member position, each value goes to the reader for its type,
 * and an error on the way back up gains the name of the member it came from. Enumerations are
 * matched against tables whose positions are cast straight to the enumerators, so the tables and
 * the enums in the header must change together. The result is filled in only after every member
 * has been read.
 */
#include "notifications/notification.h"

#include <array>

#include "notifications/json_readers.h"

namespace velmora::notifications {
namespace {

using json_read::VariantSpec;
using Data = VariantSpec::Data;

// The order is part of the format: `read_notification` addresses members by these positions (3 is
// `notification_type`, 8 is `actions`), and the array form lists its values in the same order.
constexpr std::array<const char*, 9> kMembers = {"id",       "title", "body",  "notification_type", "priority",
                                                 "timeout",  "icon",  "sound", "actions"};
constexpr std::array<const char*, 3> kActionMembers = {"id", "title", "action_type"};

// Same order as `NotificationType::Kind`, because `read_type` casts the position found here.
// "MeetingReminder" is at 5, which is `Kind::MeetingReminder`; an entry inserted in the middle of
// only one of the two lists would shift every kind after it.
constexpr std::array<VariantSpec, 8> kTypes = {{
    {"RecordingStarted"},
    {"RecordingStopped"},
    {"RecordingPaused"},
    {"RecordingResumed"},
    {"TranscriptionComplete"},
    {"MeetingReminder", Data::Unsigned},
    {"SystemError", Data::Text},
    {"Test"},
}};
// Same order as `NotificationPriority`: "Critical" at 3 becomes `NotificationPriority::Critical`.
constexpr std::array<VariantSpec, 4> kPriorities = {{{"Low"}, {"Normal"}, {"High"}, {"Critical"}}};
// Same order as `NotificationTimeout::Kind`; only "Seconds" carries a number.
constexpr std::array<VariantSpec, 3> kTimeouts = {{{"Never"}, {"Seconds", Data::Unsigned}, {"Default"}}};
constexpr std::array<VariantSpec, 2> kActionTypes = {{{"Button"}, {"Reply"}}};

template <class T>
using Result = std::expected<T, std::string>;

// The value of member `index`, read by `read`; errors name the member.
template <class F>
auto member(const json_read::RecordValues& values, std::span<const char* const> names, std::size_t index, F read)
    -> decltype(read(std::declval<const core::Json&>())) {
  auto found = json_read::required(values, index, names);
  if (!found) return std::unexpected(found.error());
  auto value = read(**found);
  // Wrapping happens at each level, so a wrongly typed title inside an action is reported under
  // the action's `title` and then under the notification's `actions`.
  if (!value) return std::unexpected(json_read::member_error(names[index], value.error()));
  return value;
}

Result<std::optional<std::string>> optional_text(const json_read::RecordValues& values,
                                                 std::span<const char* const> names, std::size_t index) {
  const core::Json* found = values.fields[index];
  // A null pointer means the member was absent, and it is treated like an explicit JSON null: both
  // give an empty optional. A value of another type than text is still an error.
  if (!found || found->is_null()) return std::optional<std::string>();
  auto value = json_read::text(*found);
  if (!value) return std::unexpected(json_read::member_error(names[index], value.error()));
  return std::optional<std::string>(std::move(*value));
}

Result<NotificationType> read_type(const core::Json& v) {
  auto value = json_read::variant(v, "NotificationType", kTypes);
  if (!value) return std::unexpected(value.error());
  NotificationType type;
  // The cast has no check of its own; it holds because the index is a position in `kTypes`, which
  // mirrors the enum.
  type.kind = static_cast<NotificationType::Kind>(value->index);
  type.reminder_minutes = value->number;
  type.error_text = std::move(value->text);
  return type;
}

Result<NotificationPriority> read_priority(const core::Json& v) {
  auto value = json_read::variant(v, "NotificationPriority", kPriorities);
  if (!value) return std::unexpected(value.error());
  return static_cast<NotificationPriority>(value->index);
}

Result<NotificationTimeout> read_timeout(const core::Json& v) {
  auto value = json_read::variant(v, "NotificationTimeout", kTimeouts);
  if (!value) return std::unexpected(value.error());
  // For example, {"Seconds": 5} matches position 1 with the number 5 and becomes `Kind::Seconds`
  // with `seconds` 5.
  return NotificationTimeout{static_cast<NotificationTimeout::Kind>(value->index), value->number};
}

Result<NotificationActionType> read_action_type(const core::Json& v) {
  auto value = json_read::variant(v, "NotificationActionType", kActionTypes);
  if (!value) return std::unexpected(value.error());
  return static_cast<NotificationActionType>(value->index);
}

Result<NotificationAction> read_action(const core::Json& v) {
  std::span<const char* const> names(kActionMembers);
  auto values = json_read::record_values(v, "NotificationAction", names);
  if (!values) return std::unexpected(values.error());
  auto id = member(*values, names, 0, json_read::text);
  if (!id) return std::unexpected(id.error());
  auto title = member(*values, names, 1, json_read::text);
  if (!title) return std::unexpected(title.error());
  auto type = member(*values, names, 2, read_action_type);
  if (!type) return std::unexpected(type.error());
  return NotificationAction{std::move(*id), std::move(*title), *type};
}

Result<std::vector<NotificationAction>> read_actions(const core::Json& v) {
  // An empty array is valid and gives no actions. The first faulty element ends the reading, and
  // the actions read before it are discarded.
  if (!v.is_array()) return std::unexpected(commands::invalid_type_text(v, "a sequence"));
  std::vector<NotificationAction> actions;
  for (const auto& element : v) {
    auto action = read_action(element);
    if (!action) return std::unexpected(action.error());
    actions.push_back(std::move(*action));
  }
  return actions;
}

}  // namespace

Notification Notification::make(std::string body, NotificationType::Kind kind) {
  Notification n;
  n.title = "Velmora";
  n.body = std::move(body);
  n.notification_type.kind = kind;
  n.priority = NotificationPriority::Normal;
  // The 0 is only a filler: the seconds have meaning for `Kind::Seconds` alone.
  n.timeout = NotificationTimeout{NotificationTimeout::Kind::Default, 0};
  n.sound = true;
  return n;
}

std::expected<Notification, std::string> read_notification(const core::Json& value) {
  std::span<const char* const> names(kMembers);
  auto values = json_read::record_values(value, "Notification", names);
  if (!values) return std::unexpected(values.error());
  Notification n;
  // Members are read in the order of `kMembers`, so when several are faulty the error is about the
  // first of them in that order, not in the order of the page's JSON.
  auto id = optional_text(*values, names, 0);
  if (!id) return std::unexpected(id.error());
  auto title = member(*values, names, 1, json_read::text);
  if (!title) return std::unexpected(title.error());
  auto body = member(*values, names, 2, json_read::text);
  if (!body) return std::unexpected(body.error());
  auto type = member(*values, names, 3, read_type);
  if (!type) return std::unexpected(type.error());
  auto priority = member(*values, names, 4, read_priority);
  if (!priority) return std::unexpected(priority.error());
  auto timeout = member(*values, names, 5, read_timeout);
  if (!timeout) return std::unexpected(timeout.error());
  auto icon = optional_text(*values, names, 6);
  if (!icon) return std::unexpected(icon.error());
  auto sound = member(*values, names, 7, json_read::boolean);
  if (!sound) return std::unexpected(sound.error());
  auto actions = member(*values, names, 8, read_actions);
  if (!actions) return std::unexpected(actions.error());
  // From here nothing can fail, so the values are moved out of their results instead of copied.
  n.id = std::move(*id);
  n.title = std::move(*title);
  n.body = std::move(*body);
  n.notification_type = std::move(*type);
  n.priority = *priority;
  n.timeout = *timeout;
  n.icon = std::move(*icon);
  n.sound = *sound;
  n.actions = std::move(*actions);
  return n;
}

}  // namespace velmora::notifications
