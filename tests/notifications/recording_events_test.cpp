/*
 * Checks what the user sees, what is logged and what is returned when a recording starts, stops or
 * cannot be saved. A call goes either through the manager held in the rig's slot or, when no
 * manager can be had, through a fallback that follows the preferences in the settings document.
 * The stop text tells the two routes apart: "Recording has been stopped and saved" comes from the
 * manager, "Recording has stopped" from the fallback. Tests that need particular settings write
 * the document before a manager is made, so that consent, permission and preferences are in place
 * for it.
 */
#include <gtest/gtest.h>

#include "notification_rig.h"
#include "notifications/manager.h"
#include "notifications/recording_events.h"

namespace velmora::notifications {
namespace {

using testing::NotificationRig;
using testing::settings_document;

// Body expected when no meeting name is given. The manager and the fallback must both produce
// exactly this text.
constexpr const char* kGenericStart =
    "Recording has started. Please inform others in the meeting that you are recording.";

// Both recording notifications are off in the default preferences, so a call that shows nothing
// still answers success. A true result therefore does not mean that something was shown.
TEST(RecordingEventNotifications, DefaultsShowNothingAndSucceed) {
  NotificationRig rig;
  // The manager as the start-up leaves it: consent and permission given.
  auto manager = init_notification_manager(rig.app);
  ASSERT_TRUE(manager);
  ASSERT_TRUE((*manager)->set_consent(true));
  ASSERT_TRUE(request_system_notification_permission(**manager));
  rig.slot->manager = *manager;
  // Consent and permission are held in both places.
  EXPECT_TRUE(rig.slot->manager->get_settings().consent_given);
  EXPECT_TRUE(rig.slot->manager->get_settings().system_permission_granted);
  // A second store on the same path reads the file itself, which proves that the consent reached
  // the disk and not just the manager's own copy.
  EXPECT_TRUE(NotificationSettingsStore(rig.document(), rig.app.runtime).load()->consent_given);

  EXPECT_TRUE(show_recording_started_notification(rig.app, *rig.slot, std::string("Standup")));
  EXPECT_TRUE(show_recording_stopped_notification(rig.app, *rig.slot));
  EXPECT_TRUE(rig.desktop->shown().empty());
  // The attempt is logged even though nothing appears. A given name is written as Some("Standup"),
  // an absent one as None.
  EXPECT_EQ(rig.logged(R"(Attempting to show recording started notification for meeting: Some("Standup"))"), 1u);
}

TEST(RecordingEventNotifications, StopShowsWhenAllowedAndDoNotDisturbHoldsItBack) {
  NotificationRig rig;
  // The first two flags are consent and permission, the third is do-not-disturb, the last two are
  // the started and stopped preferences. Here only the stop may be shown.
  rig.write_document(settings_document(true, true, false, false, true));
  auto manager = init_notification_manager(rig.app);
  ASSERT_TRUE(manager);
  rig.slot->manager = *manager;
  ASSERT_TRUE(show_recording_stopped_notification(rig.app, *rig.slot));
  ASSERT_EQ(rig.desktop->shown().size(), 1u);
  EXPECT_EQ(rig.desktop->shown()[0].title, "Velmora");
  EXPECT_EQ(rig.desktop->shown()[0].body, "Recording has been stopped and saved");
  // Normal priority: manual do-not-disturb holds it back, still a success.
  ASSERT_TRUE(rig.slot->manager->set_manual_dnd(true));
  ASSERT_TRUE(show_recording_stopped_notification(rig.app, *rig.slot));
  EXPECT_EQ(rig.desktop->shown().size(), 1u);
}

TEST(RecordingEventNotifications, EmptySlotWithWorkingCreationStoresTheManagerForTheStop) {
  NotificationRig rig;
  rig.write_document(settings_document(true, true, false, true, true));
  // The slot is empty at this point, so the start call has to create the manager and leave it
  // there for the stop.
  ASSERT_TRUE(show_recording_started_notification(rig.app, *rig.slot, std::nullopt));
  ASSERT_TRUE(rig.slot->manager);
  EXPECT_EQ(rig.logged("Notification manager not initialized, initializing now..."), 1u);
  EXPECT_EQ(rig.logged("Attempting to show recording started notification for meeting: None"), 1u);
  auto stored = rig.slot->manager;
  ASSERT_TRUE(show_recording_stopped_notification(rig.app, *rig.slot));
  // The same pointer as before the stop: the stored manager was reused, not built again.
  EXPECT_EQ(rig.slot->manager, stored);
  EXPECT_EQ(rig.logged("using fallback"), 0u);
  auto shown = rig.desktop->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].body, kGenericStart);
  EXPECT_EQ(shown[1].body, "Recording has been stopped and saved");
}

TEST(RecordingEventNotifications, FailingCreationFallsBackPastConsentAndDoNotDisturb) {
  NotificationRig rig;
  // Consent and permission are missing and do-not-disturb is on, yet both preferences are on. The
  // fallback looks at the preferences, so all three calls below still show something.
  rig.write_document(settings_document(false, false, true, true, true));
  set_init_notification_manager_failure_for_tests("no manager today");
  ASSERT_TRUE(show_recording_started_notification(rig.app, *rig.slot, std::string("R&D sync")));
  ASSERT_TRUE(show_recording_started_notification(rig.app, *rig.slot, std::nullopt));
  ASSERT_TRUE(show_recording_stopped_notification(rig.app, *rig.slot));
  EXPECT_FALSE(rig.slot->manager);
  // Two errors for two starts and none for the stop: a start tries to create a manager each time,
  // while a stop with an empty slot goes straight to the fallback.
  EXPECT_EQ(rig.logged("Failed to initialize notification manager: no manager today", "ERROR"), 2u);
  EXPECT_EQ(rig.logged("Notification manager not initialized for stop notification, using fallback..."), 1u);
  auto shown = rig.desktop->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Velmora");
  EXPECT_EQ(shown[0].body, "Recording started for meeting: R&D sync");
  EXPECT_EQ(shown[1].body, kGenericStart);
  EXPECT_EQ(shown[2].body, "Recording has stopped");
  EXPECT_EQ(rig.logged("Successfully showed fallback notification: Velmora"), 3u);

  rig.desktop->fail_with("bus closed");
  auto failed = show_recording_stopped_notification(rig.app, *rig.slot);
  ASSERT_FALSE(failed);
  // The caller gets a different text from the log, where the same cause is recorded as a failed
  // fallback notification.
  EXPECT_EQ(failed.error(), "Failed to show notification: bus closed");
  EXPECT_EQ(rig.logged("Failed to show fallback notification: bus closed", "ERROR"), 1u);
}

TEST(RecordingEventNotifications, FallbacksFollowTheDocumentsPreferences) {
  struct Case {
    const char* name;
    std::string document;
  };
  // An invalid or absent document counts as the defaults, which have both preferences off, so the
  // first two rows end the same way as the third, where they are turned off explicitly.
  const Case cases[] = {
      {"invalid document", "{\"consent_given\": "},
      {"no document", ""},
      {"preferences off", settings_document(true, true, false, false, false)},
  };
  for (const auto& c : cases) {
    NotificationRig rig;
    // An empty string in the table stands for no file at all, not for an empty file.
    if (!c.document.empty()) rig.write_document(c.document);
    set_init_notification_manager_failure_for_tests("no manager");
    EXPECT_TRUE(show_recording_started_notification(rig.app, *rig.slot, std::string("Standup"))) << c.name;
    EXPECT_TRUE(show_recording_stopped_notification(rig.app, *rig.slot)) << c.name;
    EXPECT_TRUE(rig.desktop->shown().empty()) << c.name;
    EXPECT_EQ(rig.logged("Recording started notification is disabled in settings, skipping fallback"), 1u) << c.name;
    EXPECT_EQ(rig.logged("Recording stopped notification is disabled in settings, skipping fallback"), 1u) << c.name;
  }
}

TEST(RecordingEventNotifications, FallbackWithoutAConfigFolderAnswersTheStoreError) {
  NotificationRig rig;
  // Without a data folder there is no place for the document, so the fallback cannot learn the
  // preferences either. The store's own error comes back and the slot stays empty.
  rig.app.paths.user_data_dir.clear();
  auto started = show_recording_started_notification(rig.app, *rig.slot, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Could not find config directory");
  EXPECT_FALSE(rig.slot->manager);
}

TEST(RecordingEventNotifications, InstalledNotifierServesTheRecordingCalls) {
  NotificationRig rig;
  // The holder is put into the app state before the notifier is installed. After that the calls
  // need the app alone and no longer take a slot.
  rig.app.state.try_manage(std::make_shared<RecordingNotifierHolder>());
  rig.write_document(settings_document(true, true, false, true, true));
  install_recording_notifier(rig.app);
  ASSERT_TRUE(notifications::show_recording_started_notification(rig.app, std::string("Weekly")));
  ASSERT_TRUE(notifications::show_recording_stopped_notification(rig.app));
  auto shown = rig.desktop->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].body, "Recording started for meeting: Weekly");
  EXPECT_EQ(shown[1].body, "Recording has been stopped and saved");
}

// A stop whose files could not be saved is told as a system error with its reason, as
// audio lost at the exit is: never "stopped and saved", shown with the stop's own
// notification turned off and during do-not-disturb too.
TEST(RecordingEventNotifications, ARecordingNotSavedIsToldAsAnErrorWithItsReason) {
  NotificationRig rig;
  rig.app.state.try_manage(std::make_shared<RecordingNotifierHolder>());
  // Do-not-disturb is on and the stop preference is off: two separate reasons to hide the plain
  // stop, neither of which may hide the error.
  rig.write_document(settings_document(true, true, true, true, false));
  install_recording_notifier(rig.app);
  auto manager = init_notification_manager(rig.app);
  ASSERT_TRUE(manager);
  rig.slot->manager = *manager;
  // Succeeds without showing anything, so the single notification counted below has to be the
  // error.
  ASSERT_TRUE(notifications::show_recording_stopped_notification(rig.app));
  ASSERT_TRUE(notifications::show_recording_not_saved_notification(
      rig.app, "Failed to update metadata: No space left on device (os error 28)"));
  auto shown = rig.desktop->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Velmora");
  EXPECT_EQ(shown[0].body,
            "Recording has stopped, but it could not be saved: Failed to update metadata: No space left on device (os "
            "error 28)");
}

}  // namespace
}  // namespace velmora::notifications
