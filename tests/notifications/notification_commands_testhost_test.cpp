// The notification commands through velmora-testhost, as the pages call them, with the
// desktop notifications going to the fake notification service on a private bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "audio/pulse_test_support.h"
#include "notification_rig.h"
#include "support/eventually.h"
#include "support/fake_notification_service.h"
#include "support/session_bus.h"
#include "support/testhost.h"
#include "support/time_scale.h"

namespace velmora::notifications {
namespace {

using namespace std::chrono_literals;
using core::Json;

// A host whose desktop notifications go to `bus`.
velmora::testing::TestHost::Options on_bus(const velmora::testing::PrivateSessionBus& bus) {
  // Only the bus address is set here. Tests that need more add before_start or extra_args to the
  // returned options, which must happen before the TestHost is built from them.
  velmora::testing::TestHost::Options options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  return options;
}

// Waits until the start-up task has stored a ready manager.
bool wait_until_ready(velmora::testing::TestHost& host) {
  // Polls every 50 ms for up to 20 s. An answer of ok false or an err counts as "not yet", so the
  // loop goes on. The deadline is looked at only between calls, so a slow invoke can run past it.
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (host.invoke("main", "is_notification_system_ready") == Json({{"ok", true}})) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The notification settings document of a host whose data folder is `data_dir`.
std::filesystem::path notifications_document_in(const std::filesystem::path& data_dir) {
  return data_dir / "share" / "velmora" / "notifications.json";
}

// Builds the seven keys a notification needs, with the body derived from the title: "Hello" gives
// "Hello body". The kind is Json because it may be a bare string such as "Test" or an object such
// as {"SystemError": "disk"}. The priority is passed on unchecked, so a test can send a bad one.
Json notification(const char* title, const Json& kind, const char* priority) {
  return Json{{"title", title}, {"body", std::string(title) + " body"}, {"notification_type", kind},
              {"priority", priority}, {"timeout", Json{{"Seconds", 5}}}, {"sound", true}, {"actions", Json::array()}};
}

TEST(NotificationCommandsOnTheBridge, EmptySlotWhenTheConfigFolderIsAFile) {
  velmora::testing::PrivateSessionBus bus({.minimal = true});
  auto options = on_bus(bus);
  // A plain file takes the path of the folder that should hold notifications.json, so the manager
  // cannot be set up. It has to be there before the host starts, because the start-up task makes
  // the first attempt.
  options.before_start = [](const std::filesystem::path& data_dir) {
    velmora::testing::write_file(data_dir / "share" / "velmora", "not a folder");
  };
  velmora::testing::TestHost host(options);
  // Once this line is out, the start-up attempt has ended. Without the wait, the cases below could
  // run while the slot was merely not filled yet.
  ASSERT_TRUE(host.wait_for_output("Failed to initialize notification manager: "));
  struct Case {
    const char* cmd;
    Json args;
  };
  // Each of these commands needs the manager, so with an empty slot they must all give the same
  // error, whatever their arguments.
  const Case cases[] = {
      {"set_manual_dnd", {{"enabled", true}}},
      {"get_system_dnd_status", Json::object()},
      {"is_dnd_active", Json::object()},
      {"request_notification_permission", Json::object()},
      {"set_notification_settings", {{"settings", testing::settings_document(true, true, false, false, false)}}},
      {"get_notification_settings", Json::object()},
      {"get_notification_stats", Json::object()},
      {"clear_notifications", Json::object()},
      {"set_notification_consent", {{"consent", true}}},
      {"show_notification", {{"notification", notification("Hello", "Test", "Low")}}},
      {"show_test_notification", Json::object()},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    // settings_document returns text, so the table holds the settings as a JSON string. The
    // command takes an object, and sending the string would test argument parsing instead of the
    // empty slot.
    if (args.contains("settings")) args["settings"] = Json::parse(args["settings"].get<std::string>());
    EXPECT_EQ(host.invoke("main", c.cmd, args), Json({{"err", "Notification manager not initialized"}})) << c.cmd;
  }
  // The readiness query is the exception: an empty slot is a normal answer of false for it, not an
  // error. wait_until_ready relies on that.
  EXPECT_EQ(host.invoke("main", "is_notification_system_ready"), Json({{"ok", false}}));
  // Both show commands write their console line even though they answered with the error above.
  EXPECT_TRUE(host.wait_for_output("Showing custom notification: Hello"));
  EXPECT_TRUE(host.wait_for_output("Showing test notification"));

  // This command tries to set up a manager itself, so it reports the failed set-up under its own
  // prefix instead of the "not initialized" error. Only the start of the text is compared, since
  // the rest is the underlying cause.
  auto answer = host.invoke("main", "test_notification_with_auto_consent");
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_TRUE(answer["err"].get<std::string>().starts_with(
      "Failed to initialize manager: Failed to initialize notification manager: "))
      << answer.dump();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the message begins with this text.
  EXPECT_EQ(host.invoke("main", "initialize_notification_manager_manual")["err"].get<std::string>().rfind(
                "Failed to initialize notification manager: ", 0),
            0u);
  // Two more failed attempts must leave the slot empty, not holding a half-made manager.
  EXPECT_EQ(host.invoke("main", "is_notification_system_ready"), Json({{"ok", false}}));
}

TEST(NotificationCommandsOnTheBridge, ShowCommandsThroughTheFakeService) {
  velmora::testing::PrivateSessionBus bus({.minimal = true});
  // The service is declared after the bus and before the host, so it is ready before the host can
  // send anything. Destruction runs the other way: the host goes first, while the bus is still
  // there.
  velmora::testing::FakeNotificationService service(bus.address());
  ASSERT_TRUE(service.ready()) << service.problems();
  velmora::testing::TestHost host(on_bus(bus));
  ASSERT_TRUE(wait_until_ready(host));
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };

  // The start-up task gave consent and permission.
  auto stats = call("get_notification_stats")["ok"];
  EXPECT_EQ(stats["consent_given"], true);
  EXPECT_EQ(stats["system_permission_granted"], true);
  EXPECT_EQ(call("set_manual_dnd", {{"enabled", true}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("is_dnd_active"), Json({{"ok", true}}));
  // The system status stays false while is_dnd_active is true, which shows that the two are
  // separate and that the manual flag alone is enough to make do-not-disturb active.
  EXPECT_EQ(call("get_system_dnd_status"), Json({{"ok", false}}));

  // The test notification shows under do-not-disturb.
  EXPECT_EQ(call("show_test_notification"), Json({{"ok", nullptr}}));
  auto test = service.wait_for(1);
  EXPECT_EQ(test["summary"], "Velmora");
  EXPECT_EQ(test["body"], "This is a test notification to verify the system is working correctly");

  // Critical passes do-not-disturb; High answers null and is not seen.
  EXPECT_EQ(call("show_notification", {{"notification", notification("High one", Json{{"SystemError", "disk"}}, "High")}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(call("show_notification", {{"notification", notification("Critical one", Json{{"SystemError", "disk"}}, "Critical")}}),
            Json({{"ok", nullptr}}));
  // The High notification was sent before the Critical one, so if it had been shown it would be
  // the second to arrive. Finding "Critical one" here proves that it was held back.
  auto critical = service.wait_for(2);
  EXPECT_EQ(critical["summary"], "Critical one");
  EXPECT_EQ(critical["body"], "Critical one body");
  EXPECT_EQ(call("test_notification_with_auto_consent"), Json({{"ok", nullptr}}));
  EXPECT_EQ(service.wait_for(3)["summary"], "Velmora");
  // The three are the test notification, the Critical one and the one from the auto-consent
  // command. The High one is missing from the count although its call answered ok.
  EXPECT_EQ(service.notifications().size(), 3u);
  EXPECT_EQ(call("clear_notifications"), Json({{"ok", nullptr}}));
  // Asking for set-up again while a manager is already stored must succeed.
  EXPECT_EQ(call("initialize_notification_manager_manual"), Json({{"ok", nullptr}}));

  // A bad notification is refused by the command layer before the command logs.
  auto refused = call("show_notification", {{"notification", notification("Lower", "Test", "high")}});
  ASSERT_TRUE(refused.contains("err"));
  EXPECT_TRUE(refused["err"].get<std::string>().starts_with(
      "invalid args `notification` for command `show_notification`: "))
      << refused.dump();
  // This checks that something does not happen, so a passing run spends the full 300 ms here.
  EXPECT_FALSE(host.wait_for_output("Showing custom notification: Lower", 300ms));
}

TEST(NotificationCommandsOnTheBridge, SettingsRoundTripAndTheReminderBound) {
  velmora::testing::PrivateSessionBus bus({.minimal = true});
  velmora::testing::TestHost host(on_bus(bus));
  ASSERT_TRUE(wait_until_ready(host));
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  const auto document = notifications_document_in(host.data_dir());

  // The test edits the host's own settings instead of writing a document by hand, so every
  // required key is present and only the changed values matter.
  Json settings = call("get_notification_settings")["ok"];
  ASSERT_TRUE(settings.is_object());
  // 1440 minutes is exactly 24 hours, the largest reminder that is accepted.
  settings["notification_preferences"]["meeting_reminder_minutes"] = Json::array({1440});
  settings["consent_given"] = false;
  // An unknown key is accepted but dropped, which is why it is erased again before the comparison
  // with the settings read back.
  settings["extra"] = "skipped";
  EXPECT_EQ(call("set_notification_settings", {{"settings", settings}}), Json({{"ok", nullptr}}));
  settings.erase("extra");
  EXPECT_EQ(call("get_notification_settings"), Json({{"ok", settings}}));
  EXPECT_EQ(call("get_notification_stats")["ok"]["consent_given"], false);
  // The file text after the accepted change, kept to show that the refused change below does not
  // touch the file.
  const auto written = velmora::testing::read_file(document);

  Json too_long = settings;
  // 30 is valid and 1441 is one minute over the bound, so a single bad entry must refuse the whole
  // change.
  too_long["notification_preferences"]["meeting_reminder_minutes"] = Json::array({30, 1441});
  EXPECT_EQ(call("set_notification_settings", {{"settings", too_long}}),
            Json({{"err", "Failed to update settings: Meeting reminder cannot be more than 24 hours (1440 minutes)"}}));
  // The refused change must leave both the settings in memory and the document on disk as they
  // were.
  EXPECT_EQ(call("get_notification_settings"), Json({{"ok", settings}}));
  EXPECT_EQ(velmora::testing::read_file(document), written);

  // A settings value without one preference key is refused before the command logs.
  Json lacking = settings;
  lacking["notification_preferences"].erase("show_system_errors");
  auto refused = call("set_notification_settings", {{"settings", lacking}});
  EXPECT_EQ(refused, Json({{"err",
                            "invalid args `settings` for command `set_notification_settings`: "
                            "`notification_preferences`: missing field `show_system_errors`"}}));

  // Permission is granted although this test starts no notification service on its bus.
  EXPECT_EQ(call("request_notification_permission"), Json({{"ok", true}}));
  EXPECT_EQ(call("get_notification_stats")["ok"]["system_permission_granted"], true);
  EXPECT_EQ(call("set_notification_consent", {{"consent", true}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_notification_stats")["ok"]["consent_given"], true);

  // A command's console line is written before it answers and the output pipe keeps the
  // order, so once a later command's line is read, so is every line of the refused call.
  ASSERT_TRUE(host.wait_for_output("Setting notification consent: true"));
  auto output = host.output();
  std::size_t records = 0;
  for (auto at = output.find("Setting notification settings"); at != std::string::npos;
       at = output.find("Setting notification settings", at + 1)) {
    ++records;
  }
  // Three of the calls above tried to set the settings. The accepted one and the one with 1441
  // minutes reached the command and logged; the one lacking a key was refused earlier, so the
  // count is 2 and not 3.
  EXPECT_EQ(records, 2u);
}

TEST(NotificationCommandsOnTheBridge, RecordingStopNotifiesWhenItsPreferenceIsOn) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  velmora::testing::PrivateSessionBus bus({.minimal = true});
  velmora::testing::FakeNotificationService service(bus.address());
  ASSERT_TRUE(service.ready()) << service.problems();
  // A checkpoint a second: the stop comes once the recording has audio in a file, so that
  // it is saved (a recording that saved nothing is told as one that could not be saved).
  auto options = on_bus(bus);
  options.extra_args = {"--checkpoint-seconds", "1"};
  testing::PulseTestHost pulse(options);
  auto& host = pulse.host;
  ASSERT_TRUE(wait_until_ready(host));
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };

  Json settings = call("get_notification_settings")["ok"];
  // Only the stop preference is turned on. The start preference is left alone, so the stop must be
  // the first and only notification.
  settings["notification_preferences"]["show_recording_stopped"] = true;
  ASSERT_EQ(call("set_notification_settings", {{"settings", settings}}), Json({{"ok", nullptr}}));
  ASSERT_EQ(call("start_recording", testing::virtual_devices_recording("Notified")),
            Json({{"ok", nullptr}}));
  const auto folder = call("get_meeting_folder_path")["ok"];
  ASSERT_TRUE(folder.is_string()) << folder;
  // The first checkpoint file on disk shows that audio has been saved, so the recording can be
  // stopped from then on.
  const std::filesystem::path first =
      std::filesystem::path(folder.get<std::string>()) / ".checkpoints" / "audio_chunk_000.mp4";
  ASSERT_TRUE(
      velmora::testing::eventually([&] { return std::filesystem::exists(first); }, velmora::testing::scaled(30s)));
  const auto save_path = host.data_dir() / "saved" / "notified.json";
  ASSERT_EQ(call("stop_recording", {{"args", {{"save_path", save_path.string()}}}}), Json({{"ok", nullptr}}));
  auto stopped = service.wait_for(1, 30s);
  EXPECT_EQ(stopped["summary"], "Velmora");
  EXPECT_EQ(stopped["body"], "Recording has been stopped and saved");
  // The start was not shown: its preference is off.
  EXPECT_EQ(service.notifications().size(), 1u);
}

// Two pages changing consent and do-not-disturb at the same moment, again and again:
// the document parses after every round and keeps both changes and the user's other
// choices.
TEST(NotificationCommandsOnTheBridge, ConsentAndDoNotDisturbAtOnceFromTwoConnections) {
  velmora::testing::PrivateSessionBus bus({.minimal = true});
  velmora::testing::TestHost host(on_bus(bus));
  ASSERT_TRUE(wait_until_ready(host));
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  const auto document = notifications_document_in(host.data_dir());

  Json settings = call("get_notification_settings")["ok"];
  // These are choices that neither command below changes. A write that started from defaults or a
  // stale copy would lose them, and the sound and start preferences are read back after every
  // round.
  settings["notification_sound"] = false;
  settings["notification_preferences"]["show_recording_started"] = true;
  settings["notification_preferences"]["meeting_reminder_minutes"] = Json::array({30});
  ASSERT_EQ(call("set_notification_settings", {{"settings", settings}}), Json({{"ok", nullptr}}));
  for (int round = 0; round < 20; ++round) {
    // The value alternates, true in round 0 and false in round 1, so from round 1 on both flags
    // must flip. If one write overwrote the other, one flag would keep the previous round's value
    // and the checks would fail.
    const bool value = round % 2 == 0;
    // A latch cannot be reset, so each round makes its own. The count of 2 holds each thread until
    // the other has arrived, which brings the two calls as close together as possible.
    std::latch go(2);
    Json consent_answer, dnd_answer;
    std::thread consent([&] {
      go.arrive_and_wait();
      consent_answer = call("set_notification_consent", {{"consent", value}});
    });
    std::thread dnd([&] {
      go.arrive_and_wait();
      dnd_answer = call("set_manual_dnd", {{"enabled", value}});
    });
    // Both joins come before any ASSERT. A failed ASSERT returns from the test, and destroying a
    // thread that is still joinable would end the whole process. The joins also make the answers
    // ready to read.
    consent.join();
    dnd.join();
    ASSERT_EQ(consent_answer, Json({{"ok", nullptr}}));
    ASSERT_EQ(dnd_answer, Json({{"ok", nullptr}}));
    // Reads the file itself, not the host's answer, because the race is about what ends up on
    // disk.
    auto stored = parse_notification_settings(velmora::testing::read_file(document));
    ASSERT_TRUE(stored) << "round " << round << ": " << stored.error() << "\n" << velmora::testing::read_file(document);
    ASSERT_EQ(stored->consent_given, value) << "round " << round;
    ASSERT_EQ(stored->manual_dnd_mode, value) << "round " << round;
    ASSERT_FALSE(stored->notification_sound) << "round " << round;
    ASSERT_TRUE(stored->notification_preferences.show_recording_started) << "round " << round;
  }
  EXPECT_FALSE(std::filesystem::exists(document.string() + ".corrupt"));
}

// A document that does not parse at start is kept aside with a warning, never written
// over; the program goes on with the defaults.
TEST(NotificationCommandsOnTheBridge, AnUnreadableDocumentAtStartIsKeptAside) {
  velmora::testing::PrivateSessionBus bus({.minimal = true});
  // A complete document followed by stray closing brackets, so it fails only because of what comes
  // after its end.
  const std::string broken = testing::settings_document(false, true, false, true, true) + "   ]\n  }\n}";
  auto options = on_bus(bus);
  options.before_start = [&](const std::filesystem::path& data_dir) {
    velmora::testing::write_file(notifications_document_in(data_dir), broken);
  };
  velmora::testing::TestHost host(options);
  ASSERT_TRUE(wait_until_ready(host));
  const auto document = notifications_document_in(host.data_dir());
  // The copy set aside must match the broken text byte for byte, so nothing the user had is lost.
  EXPECT_EQ(velmora::testing::read_file(document.string() + ".corrupt"), broken);
  EXPECT_TRUE(host.wait_for_output("Notification settings file cannot be read ("));
  auto stored = parse_notification_settings(velmora::testing::read_file(document));
  ASSERT_TRUE(stored) << stored.error();
  // The broken text had this preference on. Finding it off shows that the new document came from
  // the defaults and not from whatever part could still be read.
  EXPECT_FALSE(stored->notification_preferences.show_recording_started);
  EXPECT_TRUE(stored->consent_given);  // given by the start-up task
}

}  // namespace
}  // namespace velmora::notifications
