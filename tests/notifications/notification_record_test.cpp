/*
 * Checks how a notification sent as JSON is turned into a Notification record and which inputs are
 * refused. Most cases start from one small valid object and change, add or remove a member, so a
 * refusal can be put down to that single change. The same record can also be given as an array in
 * a fixed order, and both forms must give equal results. The last test covers records that the
 * program builds itself with Notification::make.
 */
#include <gtest/gtest.h>

#include "notifications/notification.h"

namespace velmora::notifications {
namespace {

using core::Json;

// The seven required keys, with values that each case may replace.
Json base() {
  // The optional id and icon are left out, so this object also stands for the smallest accepted
  // input.
  return Json::parse(R"({"title": "T", "body": "B", "notification_type": "Test", "priority": "Low",
                         "timeout": "Never", "sound": false, "actions": []})");
}

// Replaces the member if base() has it and adds it otherwise, which is how the "extra key" case
// gets its unknown member.
Json with(const std::string& key, Json value) {
  Json v = base();
  v[key] = std::move(value);
  return v;
}

// Like with(), for several members at once.
Json with_all(const Json& members) {
  Json v = base();
  for (auto it = members.begin(); it != members.end(); ++it) v[it.key()] = it.value();
  return v;
}

Json without(const std::string& key) {
  Json v = base();
  v.erase(key);
  return v;
}

TEST(NotificationRecord, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    Json value;
    bool accepted;
  };
  // The cases fix how choices are written. One without data may be a bare string or an object
  // holding null, so "High" and {"High": null} both pass, but {"Never": 1} does not. One with data
  // needs an object with exactly one member, so a bare "Seconds" is refused. Seconds must fit an
  // unsigned 64-bit integer: 2^64-1 passes, while -1 and 2.5 do not.
  const Case cases[] = {
      {"seven required keys", base(), true},
      {"timeout Seconds 10", with("timeout", Json::parse(R"({"Seconds": 10})")), true},
      {"timeout Seconds 2^64-1", with("timeout", Json::parse(R"({"Seconds": 18446744073709551615})")), true},
      {"type SystemError with text", with("notification_type", Json::parse(R"({"SystemError": "disk full"})")), true},
      {"type MeetingReminder 15", with("notification_type", Json::parse(R"({"MeetingReminder": 15})")), true},
      {"priority High with null", with("priority", Json::parse(R"({"High": null})")), true},
      {"id and icon null", with_all(Json{{"id", nullptr}, {"icon", nullptr}}), true},
      {"id and icon texts", with_all(Json{{"id", "n1"}, {"icon", "mic"}}), true},
      {"extra key", with("colour", "red"), true},
      {"Reply action", with("actions", Json::parse(R"([{"id": "a", "title": "Answer", "action_type": "Reply"}])")), true},
      {"action as an array", with("actions", Json::parse(R"([["a", "Open", "Button"]])")), true},
      {"timeout bare Seconds", with("timeout", "Seconds"), false},
      {"Seconds -1", with("timeout", Json::parse(R"({"Seconds": -1})")), false},
      {"Seconds 2.5", with("timeout", Json::parse(R"({"Seconds": 2.5})")), false},
      {"Never with 1", with("timeout", Json::parse(R"({"Never": 1})")), false},
      {"empty enum object", with("timeout", Json::object()), false},
      {"priority in lower case", with("priority", "high"), false},
      {"priority with two members", with("priority", Json::parse(R"({"High": null, "Low": null})")), false},
      {"priority a number", with("priority", 2), false},
      {"unknown kind", with("notification_type", "Reminder"), false},
      {"SystemError with a number", with("notification_type", Json::parse(R"({"SystemError": 5})")), false},
      {"no sound", without("sound"), false},
      {"no actions", without("actions"), false},
      {"no title", without("title"), false},
      {"id a number", with("id", 7), false},
      {"unknown action type", with("actions", Json::parse(R"([{"id": "a", "title": "x", "action_type": "Link"}])")),
       false},
      {"action missing its type", with("actions", Json::parse(R"([{"id": "a", "title": "x"}])")), false},
      {"actions not a list", with("actions", Json::object()), false},
      {"not an object", Json("notification"), false},
  };
  for (const auto& c : cases) {
    auto read = read_notification(c.value);
    // The message gives the case name and, for an unexpected refusal, the reader's own error. That
    // error may be read only when there is no value, hence the condition.
    EXPECT_EQ(read.has_value(), c.accepted) << c.name << ": " << (read ? "accepted" : read.error());
  }
}

TEST(NotificationRecord, ReadsEveryMemberAndTheArrayForm) {
  auto read = read_notification(Json::parse(R"({"id": "n1", "title": "T", "body": "B",
      "notification_type": {"MeetingReminder": 15}, "priority": "Critical", "timeout": {"Seconds": 10},
      "icon": "mic", "sound": false, "actions": [{"id": "a", "title": "Answer", "action_type": "Reply"}]})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, "n1");
  EXPECT_EQ(read->notification_type.kind, NotificationType::Kind::MeetingReminder);
  EXPECT_EQ(read->notification_type.reminder_minutes, 15u);
  EXPECT_EQ(read->priority, NotificationPriority::Critical);
  EXPECT_EQ(read->timeout, (NotificationTimeout{NotificationTimeout::Kind::Seconds, 10}));
  EXPECT_EQ(read->icon, "mic");
  EXPECT_FALSE(read->sound);
  ASSERT_EQ(read->actions.size(), 1u);
  EXPECT_EQ(read->actions[0].action_type, NotificationActionType::Reply);

  // A missing id or icon reads as an empty optional, not as an error. This record is also the
  // reference for the array form below.
  auto minimal = read_notification(base()).value();
  EXPECT_FALSE(minimal.id);
  EXPECT_FALSE(minimal.icon);

  // The array lists the members in the order id, title, body, type, priority, timeout, icon,
  // sound, actions. Optional members cannot be skipped here, so null holds their places, and the
  // result must equal the object that lacks those keys.
  auto array = read_notification(Json::parse(R"([null, "T", "B", "Test", "Low", "Never", null, false, []])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, minimal);
  // Eight entries and ten entries are both refused. An object may carry unknown extra keys, but an
  // array must have exactly nine entries.
  for (const char* text : {R"([null, "T", "B", "Test", "Low", "Never", null, false])",
                           R"([null, "T", "B", "Test", "Low", "Never", null, false, [], 1])"}) {
    EXPECT_FALSE(read_notification(Json::parse(text))) << text;
  }
}

TEST(NotificationRecord, MessagesNameTheMemberAtFault) {
  auto read = read_notification(with("priority", "high"));
  ASSERT_FALSE(read);
  // Only the parts a caller needs are checked: the member at fault and the value that was not
  // recognised. The wording around them may change.
  EXPECT_NE(read.error().find("`priority`"), std::string::npos) << read.error();
  EXPECT_NE(read.error().find("unknown variant `high`"), std::string::npos) << read.error();
  // For a missing member the whole message is fixed.
  EXPECT_EQ(read_notification(without("sound")).error(), "missing field `sound`");
}

TEST(NotificationRecord, MakeFillsTheProgramsDefaults) {
  // Only the body and kind are given; every other member must come from the defaults checked
  // below.
  auto n = Notification::make("Body text", NotificationType::Kind::RecordingStopped);
  EXPECT_EQ(n.title, "Velmora");
  EXPECT_EQ(n.body, "Body text");
  EXPECT_EQ(n.notification_type.kind, NotificationType::Kind::RecordingStopped);
  EXPECT_EQ(n.priority, NotificationPriority::Normal);
  EXPECT_EQ(n.timeout.kind, NotificationTimeout::Kind::Default);
  EXPECT_TRUE(n.sound);
  EXPECT_TRUE(n.actions.empty());
  EXPECT_FALSE(n.id);
  EXPECT_FALSE(n.icon);
}

}  // namespace
}  // namespace velmora::notifications
