// The notification manager and its fallback over the D-Bus desktop notifier, on a private
// bus with the fake notification service. The notifier itself is tested in
// tests/platform/.
#include <gtest/gtest.h>

#include "notification_rig.h"
#include "notifications/manager.h"
#include "notifications/recording_events.h"
#include "platform/desktop/desktop_notifier.h"
#include "support/fake_notification_service.h"
#include "support/session_bus.h"

namespace velmora::notifications {
namespace {

using velmora::testing::FakeNotificationService;
using testing::NotificationRig;
using velmora::testing::PrivateSessionBus;

// The order of the members matters: the notifier is built from the address of the bus, so the bus
// has to be initialised first.
struct BusRig {
  PrivateSessionBus bus{{.minimal = true}};
  std::shared_ptr<platform::DesktopNotifier> notifier = platform::dbus_desktop_notifier(bus.address());
};

TEST(NotificationsOverDbus, ManagerAndFallbackNotificationsReachTheService) {
  BusRig bus;
  ASSERT_FALSE(bus.bus.address().empty());
  FakeNotificationService service(bus.bus.address());
  ASSERT_TRUE(service.ready()) << service.problems();
  NotificationRig rig(bus.notifier);
  rig.write_document(testing::settings_document(true, true, false, true, true));

  // Through a manager made for the first recording.
  ASSERT_TRUE(show_recording_started_notification(rig.app, *rig.slot, std::string("Standup")));
  // Delivery crosses the bus, so the test waits for the first notification instead of reading a
  // record straight away.
  auto first = service.wait_for(1);
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["app_name"], "Velmora");
  EXPECT_EQ(first["summary"], "Velmora");
  EXPECT_EQ(first["body"], "Recording started for meeting: Standup");
  EXPECT_EQ(first["app_icon"], "");
  EXPECT_EQ(first["actions"], core::Json::array());
  EXPECT_EQ(first["hints"], core::Json::object());
  // In the desktop notification protocol -1 leaves the display time to the service.
  EXPECT_EQ(first["expire_timeout"], -1);

  // The fallback, straight to the desktop.
  NotificationRig fallback(bus.notifier);
  fallback.write_document(testing::settings_document(false, false, false, false, true));
  // Makes creating the manager fail, so the call below has to take the fallback. It must still
  // report success.
  set_init_notification_manager_failure_for_tests("no manager");
  ASSERT_TRUE(show_recording_stopped_notification(fallback.app, *fallback.slot));
  // The service is still the one from above and counts from its start, so the fallback's
  // notification is number two.
  auto second = service.wait_for(2);
  EXPECT_EQ(second["summary"], "Velmora");
  EXPECT_EQ(second["body"], "Recording has stopped");
}

TEST(NotificationsOverDbus, RefusingOrMissingServiceGivesThePrefixedError) {
  {
    BusRig bus;
    FakeNotificationService service(bus.bus.address(), {.refuse = true});
    ASSERT_TRUE(service.ready()) << service.problems();
    NotificationRig rig(bus.notifier);
    auto manager = NotificationManager::create(rig.app).value();
    // The test notification skips the consent and permission checks, so no settings document is
    // needed to get as far as the bus.
    auto shown = manager->show_test();
    ASSERT_FALSE(shown);
    EXPECT_TRUE(shown.error().starts_with("Failed to show notification: ")) << shown.error();
    // The service's own reason must survive behind the prefix, so the caller can see why it
    // failed.
    EXPECT_NE(shown.error().find("Notifications are refused"), std::string::npos) << shown.error();
  }
  {
    BusRig bus;  // nobody owns the name, and nothing can be started for it
    NotificationRig rig(bus.notifier);
    auto manager = NotificationManager::create(rig.app).value();
    auto shown = manager->show_test();
    ASSERT_FALSE(shown);
    // Just the prefix is compared; no particular wording is expected after it when nobody answers.
    EXPECT_TRUE(shown.error().starts_with("Failed to show notification: ")) << shown.error();
  }
}

}  // namespace
}  // namespace velmora::notifications
