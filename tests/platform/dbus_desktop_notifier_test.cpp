// What only the D-Bus form of the desktop notifier does: the body as it goes over the bus
// (escaped only for a service that takes markup), and its failures when no service or no
// bus is there. The contract that it shares with the fake is in
// desktop_notifier_contract_test.cpp; the notification manager over this notifier is
// tested in tests/notifications.
#include <gtest/gtest.h>

#include "platform/desktop/desktop_notifier.h"
#include "support/fake_notification_service.h"
#include "support/session_bus.h"

namespace velmora::platform {
namespace {

using velmora::testing::FakeNotificationService;
using velmora::testing::PrivateSessionBus;

struct BusRig {
  PrivateSessionBus bus{{.minimal = true}};
  std::shared_ptr<DesktopNotifier> notifier = dbus_desktop_notifier(bus.address());
};

TEST(DbusDesktopNotifier, BodyIsEscapedOnlyWhenTheServiceTakesMarkup) {
  struct Case {
    bool markup;
    const char* body;
  };
  const Case cases[] = {{true, "R&amp;D &lt;sync&gt;"}, {false, "R&D <sync>"}};
  for (const auto& c : cases) {
    BusRig bus;
    FakeNotificationService service(bus.bus.address(), {.markup = c.markup});
    ASSERT_TRUE(service.ready()) << service.problems();
    ASSERT_TRUE(bus.notifier->show("Velmora", "R&D <sync>"));
    ASSERT_TRUE(bus.notifier->show("Velmora", "R&D <sync>"));
    EXPECT_EQ(service.wait_for(1)["body"], c.body) << "markup " << c.markup;
    EXPECT_EQ(service.wait_for(2)["body"], c.body) << "markup " << c.markup;
  }
}

TEST(DbusDesktopNotifier, FailsWithoutAServiceOrABus) {
  {
    BusRig bus;  // nobody owns the name, and nothing can be started for it
    ASSERT_FALSE(bus.bus.address().empty());
    auto shown = bus.notifier->show("Velmora", "body");
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
  }
  {
    auto unreachable = dbus_desktop_notifier("unix:path=/nonexistent/velmora-bus");
    auto shown = unreachable->show("Velmora", "body");
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
  }
}

TEST(DbusDesktopNotifier, FailsCleanlyOnceTheBusWentAway) {
  std::shared_ptr<DesktopNotifier> notifier;
  {
    BusRig first;
    FakeNotificationService service(first.bus.address());
    ASSERT_TRUE(service.ready());
    notifier = first.notifier;
    ASSERT_TRUE(notifier->show("Velmora", "one"));
  }
  // The bus is gone: the call fails rather than hanging or ending the program.
  EXPECT_FALSE(notifier->show("Velmora", "two"));
}

}  // namespace
}  // namespace velmora::platform
