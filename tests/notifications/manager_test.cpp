/*
 * Checks how the manager passes a notification to the desktop or holds it back, and how settings
 * move between memory and the document on disk. A rig supplies the document path, a desktop that
 * records what was shown and a log whose lines can be counted; the manager is then created from
 * it. Holding a notification back is not an error, so the tests look at the recorded desktop and
 * the log, not just at the returned value. The first ordinary notification also initialises the
 * system, which writes to the document. A settings change that cannot be written leaves memory as
 * it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "notification_rig.h"
#include "notifications/manager.h"
#include "support/unprivileged_user.h"

namespace velmora::notifications {
namespace {

namespace fs = std::filesystem;
using testing::NotificationRig;
using Kind = NotificationType::Kind;
using Priority = NotificationPriority;

// Records a failure and returns null instead of stopping, because the fatal ASSERT macros work
// only in functions that return void.
std::shared_ptr<NotificationManager> make_manager(NotificationRig& rig) {
  auto manager = NotificationManager::create(rig.app);
  EXPECT_TRUE(manager) << (manager ? "" : manager.error());
  return manager ? *manager : nullptr;
}

// The body is fixed and the title can vary, so a test can find its own notification in the log by
// the title.
Notification notification(Kind kind, Priority priority, const char* title = "Title") {
  auto n = Notification::make("Body", kind);
  n.title = title;
  n.priority = priority;
  return n;
}

TEST(NotificationManagerFilter, Table) {
  struct Case {
    const char* name;
    bool consent, permission, manual_dnd, preference;
    Kind kind;
    Priority priority;
    bool shown;
  };
  // The rows show the order of the rules. Consent and permission come first and bind even Critical
  // and Test. Manual do-not-disturb then holds back everything below Critical. The preference for
  // the kind comes last, and Test alone is exempt from it. So a Critical RecordingStopped passes
  // do-not-disturb but still fails on its preference.
  const Case cases[] = {
      {"all allowed", true, true, false, true, Kind::RecordingStarted, Priority::High, true},
      {"no consent, even Critical", false, true, false, true, Kind::SystemError, Priority::Critical, false},
      {"no permission", true, false, false, true, Kind::SystemError, Priority::Normal, false},
      {"DND holds High back", true, true, true, true, Kind::RecordingStarted, Priority::High, false},
      {"DND lets Critical through", true, true, true, true, Kind::SystemError, Priority::Critical, true},
      {"Critical still needs its preference", true, true, true, false, Kind::RecordingStopped, Priority::Critical,
       false},
      {"preference off", true, true, false, false, Kind::RecordingStarted, Priority::Low, false},
      {"Test ignores preferences", true, true, false, false, Kind::Test, Priority::Low, true},
      {"Test still needs consent", false, true, false, false, Kind::Test, Priority::Critical, false},
      {"Test held back by DND unless Critical", true, true, true, true, Kind::Test, Priority::High, false},
      {"Critical Test passes DND", true, true, true, true, Kind::Test, Priority::Critical, true},
      {"paused follows its preference", true, true, false, false, Kind::RecordingPaused, Priority::Normal, false},
      {"reminder follows its preference", true, true, false, false, Kind::MeetingReminder, Priority::Normal, false},
      {"complete follows its preference", true, true, false, false, Kind::TranscriptionComplete, Priority::Normal, false},
      {"resumed follows its preference", true, true, false, true, Kind::RecordingResumed, Priority::Normal, true},
  };
  for (const auto& c : cases) {
    // A new rig for each row, so the counts below can be 0 or 1 without allowing for earlier rows.
    NotificationRig rig;
    auto manager = make_manager(rig);
    auto settings = default_notification_settings();
    settings.consent_given = c.consent;
    settings.system_permission_granted = c.permission;
    settings.manual_dnd_mode = c.manual_dnd;
    auto& p = settings.notification_preferences;
    // One column sets the seven preferences together, so a row need not say which of them belongs
    // to its kind.
    p.show_recording_started = p.show_recording_stopped = p.show_recording_paused = p.show_recording_resumed =
        p.show_transcription_complete = p.show_meeting_reminders = p.show_system_errors = c.preference;
    ASSERT_TRUE(manager->update_settings(settings));
    auto shown = manager->show_notification(notification(c.kind, c.priority, c.name));
    // A notification that was filtered out still counts as success; what happened shows in the two
    // checks below.
    ASSERT_TRUE(shown) << c.name << ": " << shown.error();
    EXPECT_EQ(rig.desktop->shown().size(), c.shown ? 1u : 0u) << c.name;
    // The row's name is the title, and the log line repeats it. Either the desktop got the
    // notification or this line was written, never both.
    EXPECT_EQ(rig.logged(std::string("Skipping notification due to settings: ") + c.name), c.shown ? 0u : 1u)
        << c.name;
  }
}

TEST(NotificationManager, ShowsOnlyTitleAndBodyAndPassesDesktopFailuresOn) {
  NotificationRig rig;
  auto manager = make_manager(rig);
  auto settings = default_notification_settings();
  settings.consent_given = settings.system_permission_granted = true;
  ASSERT_TRUE(manager->update_settings(settings));
  auto n = notification(Kind::SystemError, Priority::Critical, "Disk");
  // Icon, action and timeout are filled in so that the notification holds more than the title and
  // body looked for below.
  n.icon = "warning";
  n.actions.push_back({"retry", "Retry", NotificationActionType::Button});
  n.timeout = {NotificationTimeout::Kind::Never, 0};
  ASSERT_TRUE(manager->show_notification(n));
  ASSERT_EQ(rig.desktop->shown().size(), 1u);
  EXPECT_EQ(rig.desktop->shown()[0].title, "Disk");
  EXPECT_EQ(rig.desktop->shown()[0].body, "Body");
  EXPECT_EQ(rig.logged("Showing notification: Disk - Body"), 1u);

  rig.desktop->fail_with("service gone");
  // The same notification was shown a moment ago, so the failure comes from the desktop and not
  // from the filter. Its text is prefixed once, and caller and log get the same wording.
  auto failed = manager->show_notification(n);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to show notification: service gone");
  EXPECT_EQ(rig.logged("Failed to show notification: service gone", "ERROR"), 1u);
}

TEST(NotificationManager, DocumentThatIsADirectoryLeavesDefaultsInMemory) {
  NotificationRig rig;
  // A directory in place of the document can be neither read nor overwritten as a file, whatever
  // rights the user has.
  fs::create_directories(rig.document());
  auto manager = make_manager(rig);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->get_settings(), default_notification_settings());
  // Recording the permission cannot be written: not ready, and the notification fails.
  auto shown = manager->show_notification(notification(Kind::Test, Priority::Critical));
  // A filtered notification would have returned success. The error therefore comes from
  // initialisation, which runs before the filter.
  EXPECT_FALSE(shown);
  EXPECT_FALSE(manager->is_ready());
}

TEST(NotificationManager, UnwritableDocumentGivesDefaultsWhateverItHolds) {
  // Root is not bound by file permissions, so the read-only document below would still be writable
  // without this.
  testing::UnprivilegedUser user;
  ASSERT_EQ(user.error(), "");
  NotificationRig rig;
  rig.write_document(testing::settings_document(true, true, true, true, true));
  // The content stays readable and valid, but it cannot be written. Defaults are expected all the
  // same, so being able to read the document is not enough.
  fs::permissions(rig.document(), fs::perms::owner_read);
  auto manager = make_manager(rig);
  EXPECT_EQ(manager->get_settings(), default_notification_settings());
}

TEST(NotificationManager, CreationLoadsAndSavesBackAndSetsAnInvalidDocumentAside) {
  {
    NotificationRig rig;
    rig.write_document(testing::settings_document(true, false, false, true, false));
    auto manager = make_manager(rig);
    EXPECT_TRUE(manager->get_settings().consent_given);
    EXPECT_TRUE(manager->get_settings().notification_preferences.show_recording_started);
    // Creation writes the loaded settings back, so the file now has exactly the form that the
    // writer produces.
    EXPECT_EQ(rig.read_document(), write_notification_settings(manager->get_settings()));
    EXPECT_EQ(rig.logged("NotificationManager created successfully"), 1u);
  }

  // A document cut short: kept aside for the user with a warning; a fresh one with the
  // defaults takes its place.
  NotificationRig invalid;
  // Keeps the first 120 characters, which leaves a document that breaks off in the middle and
  // cannot be parsed.
  const std::string cut = testing::settings_document(true, true, false, true, true).substr(0, 120);
  invalid.write_document(cut);
  auto second = make_manager(invalid);
  EXPECT_EQ(second->get_settings(), default_notification_settings());
  EXPECT_EQ(invalid.read_document(), write_notification_settings(default_notification_settings()));
  // The user's text must be kept byte for byte under the added suffix, because the fresh document
  // has taken its old place.
  EXPECT_EQ(velmora::testing::read_file(invalid.document().string() + ".corrupt"), cut);
  EXPECT_EQ(invalid.logged("Notification settings file cannot be read (", "WARN"), 1u);
}

// The manager's own changes from two callers at once: the document and memory both end
// with the two changes, and the user's other settings stay.
TEST(NotificationManager, ConsentAndDoNotDisturbChangedAtOnceBothStay) {
  NotificationRig rig;
  auto manager = make_manager(rig);
  auto settings = default_notification_settings();
  settings.notification_sound = false;
  settings.notification_preferences.show_recording_started = true;
  ASSERT_TRUE(manager->update_settings(settings));
  for (int round = 0; round < 40; ++round) {
    // False in even rounds and true in odd ones. From round 1 on each thread really changes its
    // flag, so a lost update leaves the value of the round before and fails the comparison.
    const bool value = round % 2 == 1;
    // Both threads wait here until the other has arrived, which makes their changes overlap as far
    // as possible.
    std::latch go(2);
    std::thread consent([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(manager->set_consent(value));
    });
    std::thread dnd([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(manager->set_manual_dnd(value));
    });
    consent.join();
    dnd.join();
    auto document = parse_notification_settings(rig.read_document());
    ASSERT_TRUE(document) << "round " << round << ": " << document.error();
    // The expected settings differ from the last round in these two flags alone. If one thread
    // wrote back an old copy of the whole document, the other's flag would be wrong.
    settings.consent_given = settings.manual_dnd_mode = value;
    ASSERT_EQ(*document, settings) << "round " << round;
    ASSERT_EQ(manager->get_settings(), settings) << "round " << round;
  }
  // The next start reads what the user chose.
  auto next = make_manager(rig);
  // A second manager on the same document stands for the next start and must load the last round's
  // values.
  EXPECT_EQ(next->get_settings(), settings);
}

TEST(NotificationManager, InitialisationWritesThePermissionToTheDocumentOnly) {
  NotificationRig rig;
  rig.write_document(testing::settings_document(true, false, false, true, true));
  auto manager = make_manager(rig);
  ASSERT_TRUE(initialize_notification_system(*manager));
  EXPECT_TRUE(manager->is_ready());
  EXPECT_EQ(rig.logged("System notification permission granted"), 1u);
  // Read through a separate store, so this is what the file holds and not the manager's copy,
  // which the next line shows to be unchanged.
  EXPECT_TRUE(NotificationSettingsStore(rig.document(), rig.app.runtime).load()->system_permission_granted);
  EXPECT_FALSE(manager->get_settings().system_permission_granted);
  // Memory still says no permission: held back until it is requested.
  ASSERT_TRUE(manager->show_notification(notification(Kind::RecordingStarted, Priority::High, "Held")));
  EXPECT_TRUE(rig.desktop->shown().empty());
  // Unlike initialisation, the explicit request also updates the settings in memory, which is why
  // the next notification gets through.
  EXPECT_EQ(request_system_notification_permission(*manager).value(), true);
  ASSERT_TRUE(manager->show_notification(notification(Kind::RecordingStarted, Priority::High, "Shown")));
  EXPECT_EQ(rig.desktop->shown().size(), 1u);
  // A second initialisation does nothing.
  ASSERT_TRUE(initialize_notification_system(*manager));
  // Still one line after two calls: once the manager is ready, initialising again returns without
  // repeating the work.
  EXPECT_EQ(rig.logged("Initializing notification system..."), 1u);
}

TEST(NotificationManager, TwoFirstNotificationsAtOnceInitialiseOnce) {
  NotificationRig rig;
  rig.write_document(testing::settings_document(true, true, false, true, true));
  auto manager = make_manager(rig);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // Both threads may find the manager not ready yet. One has to do the initialisation, while the
    // other must neither repeat it nor fail.
    threads.emplace_back([&] { EXPECT_TRUE(manager->show_notification(notification(Kind::Test, Priority::Normal))); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rig.logged("Initializing notification system..."), 1u);
  // Neither notification is dropped because the other was still initialising.
  EXPECT_EQ(rig.desktop->shown().size(), 2u);
}

TEST(NotificationManager, RecordingStartedBodiesAndItsPreference) {
  NotificationRig rig;
  auto manager = make_manager(rig);
  ASSERT_TRUE(manager->show_recording_started("Standup"));
  // The preference is off by default. This method checks it first and logs its own line, so the
  // call succeeds without reaching the desktop.
  EXPECT_EQ(rig.logged("🚫 Recording started notification is disabled, skipping"), 1u);
  EXPECT_TRUE(rig.desktop->shown().empty());

  auto settings = default_notification_settings();
  settings.consent_given = settings.system_permission_granted = true;
  settings.notification_preferences.show_recording_started = true;
  ASSERT_TRUE(manager->update_settings(settings));
  ASSERT_TRUE(manager->show_recording_started("Standup"));
  ASSERT_TRUE(manager->show_recording_started(std::nullopt));
  // An empty name is still a name: the body ends after the colon. Just a missing one gives the
  // general sentence.
  ASSERT_TRUE(manager->show_recording_started(""));
  auto shown = rig.desktop->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Velmora");
  EXPECT_EQ(shown[0].body, "Recording started for meeting: Standup");
  EXPECT_EQ(shown[1].body, "Recording has started. Please inform others in the meeting that you are recording.");
  EXPECT_EQ(shown[2].body, "Recording started for meeting: ");
  // High priority: manual do-not-disturb holds it back.
  ASSERT_TRUE(manager->set_manual_dnd(true));
  ASSERT_TRUE(manager->show_recording_started("Standup"));
  EXPECT_EQ(rig.desktop->shown().size(), 3u);
}

TEST(NotificationManager, UpdateSettingsBoundAndConsent) {
  NotificationRig rig;
  auto manager = make_manager(rig);
  auto settings = default_notification_settings();
  settings.consent_given = settings.system_permission_granted = true;
  // 1440 minutes are 24 times 60, and the bound itself is allowed; 1441 below is the first value
  // refused.
  settings.notification_preferences.meeting_reminder_minutes = {30, 1440};
  ASSERT_TRUE(manager->update_settings(settings));
  EXPECT_EQ(manager->get_settings(), settings);
  auto document = rig.read_document();

  auto refused = settings;
  refused.notification_preferences.meeting_reminder_minutes = {30, 1441};
  // A valid change sits beside the invalid one. If the update were applied in part, this flag
  // would show up in memory or in the document.
  refused.manual_dnd_mode = true;
  auto answer = manager->update_settings(refused);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Meeting reminder cannot be more than 24 hours (1440 minutes)");
  EXPECT_EQ(manager->get_settings(), settings);
  // The text is compared with the copy taken before the refused update, so the file must not have
  // been rewritten with other content.
  EXPECT_EQ(rig.read_document(), document);

  // Consent taken away stops notifications at once.
  auto no_consent = settings;
  no_consent.consent_given = false;
  ASSERT_TRUE(manager->update_settings(no_consent));
  ASSERT_TRUE(manager->show_notification(notification(Kind::SystemError, Priority::Critical)));
  EXPECT_TRUE(rig.desktop->shown().empty());
  // Consent alone is given back. The permission was left in place, so the same notification now
  // reaches the desktop.
  ASSERT_TRUE(manager->set_consent(true));
  ASSERT_TRUE(manager->show_notification(notification(Kind::SystemError, Priority::Critical)));
  EXPECT_EQ(rig.desktop->shown().size(), 1u);
}

TEST(NotificationManager, FailedChangeLeavesMemoryAlone) {
  NotificationRig rig;
  auto manager = make_manager(rig);
  // The manager has to be created while the document is still writable. A directory then takes its
  // place, so each later save fails.
  fs::remove(rig.document());
  fs::create_directories(rig.document());
  EXPECT_FALSE(manager->set_manual_dnd(true));
  EXPECT_FALSE(manager->set_consent(true));
  EXPECT_FALSE(request_system_notification_permission(*manager));
  EXPECT_FALSE(manager->update_settings(default_notification_settings()));
  // The consent, do-not-disturb and permission changes each failed on saving, so none of them may
  // show in memory.
  EXPECT_EQ(manager->get_settings(), default_notification_settings());
  EXPECT_FALSE(manager->is_dnd_active());
}

TEST(NotificationManager, StatsAndDoNotDisturb) {
  NotificationRig rig;
  auto manager = make_manager(rig);
  auto settings = default_notification_settings();
  // The two broad switches are turned off, yet the statistics below still report both as enabled:
  // they follow the detailed preferences, not these fields.
  settings.recording_notifications = false;
  settings.meeting_reminders = false;
  settings.notification_preferences.show_recording_started = true;
  settings.respect_do_not_disturb = true;
  ASSERT_TRUE(manager->update_settings(settings));
  auto stats = manager->get_stats();
  EXPECT_TRUE(stats.recording_notifications_enabled);
  EXPECT_TRUE(stats.meeting_reminders_enabled);
  EXPECT_FALSE(stats.system_dnd_active);
  EXPECT_FALSE(manager->is_dnd_active());
  ASSERT_TRUE(manager->set_manual_dnd(true));
  EXPECT_TRUE(manager->is_dnd_active());
  EXPECT_TRUE(manager->get_stats().manual_dnd_active);
  // Compared as text, so the names and the order of the keys are fixed along with the values.
  EXPECT_EQ(core::Json(manager->get_stats()).dump(),
            R"({"consent_given":false,"system_permission_granted":false,"manual_dnd_active":true,)"
            R"("system_dnd_active":false,"recording_notifications_enabled":true,"meeting_reminders_enabled":true})");
}

TEST(NotificationManager, TestNotificationBypassesTheFilter) {
  NotificationRig rig;
  auto manager = make_manager(rig);
  // Do-not-disturb is on and consent was never given, so an ordinary notification would be held
  // back here.
  ASSERT_TRUE(manager->set_manual_dnd(true));
  ASSERT_TRUE(manager->show_test());
  ASSERT_EQ(rig.desktop->shown().size(), 1u);
  EXPECT_EQ(rig.desktop->shown()[0].title, "Velmora");
  EXPECT_EQ(rig.desktop->shown()[0].body, "This is a test notification to verify the system is working correctly");
  // The test notification goes to the desktop without initialising the system, so the manager is
  // still not ready afterwards.
  EXPECT_FALSE(manager->is_ready());
}

}  // namespace
}  // namespace velmora::notifications
