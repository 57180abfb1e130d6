// The desktop notifier's contract (platform/desktop/desktop_notifier.h), written once and
// run against the fake and the D-Bus form, the latter on a private bus with the fake
// notification service, once with a service that takes body markup and once with one that
// does not. What the desktop shows is read back as a person would read it: the service's
// summary and body, the body's markup rendered. What only the D-Bus form does is in
// dbus_desktop_notifier_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/desktop/desktop_notifier.h"
#include "support/contract_forms.h"
#include "support/fake_notification_service.h"
#include "support/session_bus.h"

namespace velmora::platform {
namespace {

struct Seen {
  std::string title, body;
  bool operator==(const Seen&) const = default;
  bool operator<(const Seen& other) const { return std::tie(title, body) < std::tie(other.title, other.body); }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "{\"" << seen.title << "\", \"" << seen.body << "\"}";
}

// The text a service that takes markup shows for `body`: the three entities the notifier
// writes turned back into their characters.
std::string rendered(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    bool replaced = false;
    for (auto [entity, character] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'}}) {
      if (body.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
        out += character;
        i += std::char_traits<char>::length(entity);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += body[i++];
  }
  return out;
}

// The text every refusing service of these forms answers with.
constexpr const char* kRefusal = "Notifications are refused";

// Each form: its notifier, why it could not be set up ("" when it could), and `seen(n)`,
// what the desktop has shown so far, once it has shown at least n.

struct FakeNotifierForm {
  static constexpr const char* kName = "Fake";
  explicit FakeNotifierForm(bool refusing) {
    if (refusing) fake->fail_with(std::string(kRefusal));
  }
  std::string problems() const { return ""; }
  DesktopNotifier& notifier() { return *fake; }
  std::vector<Seen> seen(std::size_t) const {
    std::vector<Seen> out;
    for (const auto& shown : fake->shown()) out.push_back({shown.title, shown.body});
    return out;
  }

  std::shared_ptr<FakeDesktopNotifier> fake = std::make_shared<FakeDesktopNotifier>();
};

template <bool kMarkup>
struct DbusNotifierForm {
  static constexpr const char* kName = kMarkup ? "DbusWithMarkup" : "DbusWithoutMarkup";
  explicit DbusNotifierForm(bool refusing) : service(bus.address(), {.markup = kMarkup, .refuse = refusing}) {}
  std::string problems() const {
    if (bus.address().empty()) return "the private bus did not start";
    return service.ready() ? "" : "the notification service did not start: " + service.problems();
  }
  DesktopNotifier& notifier() { return *dbus; }
  std::vector<Seen> seen(std::size_t count) const {
    if (count > 0) (void)service.wait_for(count);
    std::vector<Seen> out;
    for (const auto& shown : service.notifications()) {
      const auto body = shown["body"].get<std::string>();
      out.push_back({shown["summary"].get<std::string>(), kMarkup ? rendered(body) : body});
    }
    return out;
  }

  velmora::testing::PrivateSessionBus bus{{.minimal = true}};
  velmora::testing::FakeNotificationService service;
  std::shared_ptr<DesktopNotifier> dbus = dbus_desktop_notifier(bus.address());
};

template <class Form>
class DesktopNotifierContract : public ::testing::Test {
 protected:
  // A form whose service accepts every notification, or refuses every one.
  std::unique_ptr<Form> make(bool refusing = false) { return std::make_unique<Form>(refusing); }
};

using NotifierForms = ::testing::Types<FakeNotifierForm, DbusNotifierForm<true>, DbusNotifierForm<false>>;
TYPED_TEST_SUITE(DesktopNotifierContract, NotifierForms, velmora::testing::FormName);

// Each notification shows its title and body as given, in the order shown.
TYPED_TEST(DesktopNotifierContract, ShowsTheTitleAndBodyAsGiven) {
  auto form = this->make();
  ASSERT_EQ(form->problems(), "");
  const std::vector<Seen> cases = {
      {"Velmora", "Recording started for meeting: Standup"},
      {"Velmora", "R&D <sync> & <b>not bold</b>"},
      {"Velmora", "&amp; and &lt; as written"},
      {"R\xC3\xA9union \xE2\x80\x94 \xE4\xBC\x9A\xE8\xAD\xB0", "Enregistrement arr\xC3\xAAt\xC3\xA9 \xF0\x9F\x8E\x99"},
      {"Velmora", "line one\nline two"},
      {"\"Quoted\" 'title'", "it's \"done\""},
      {"Velmora", ""},
  };
  for (const auto& c : cases) EXPECT_TRUE(form->notifier().show(c.title, c.body)) << c;
  EXPECT_EQ(form->seen(cases.size()), cases);
}

TYPED_TEST(DesktopNotifierContract, ARefusedNotificationFailsWithTheServicesTextAndShowsNothing) {
  auto form = this->make(/*refusing=*/true);
  ASSERT_EQ(form->problems(), "");
  auto shown = form->notifier().show("Velmora", "Recording has stopped");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find(kRefusal), std::string::npos) << shown.error();
  EXPECT_EQ(form->seen(0), std::vector<Seen>{});
}

// Notifications shown from several threads at once all arrive, whole.
TYPED_TEST(DesktopNotifierContract, NotificationsFromSeveralThreadsAllArrive) {
  auto form = this->make();
  ASSERT_EQ(form->problems(), "");
  constexpr int kThreads = 4, kEach = 5;
  std::vector<Seen> expected;
  std::vector<std::thread> callers;
  std::vector<int> failures(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    for (int n = 0; n < kEach; ++n) {
      expected.push_back({"Velmora " + std::to_string(i), "notification " + std::to_string(n) + " & <more>"});
    }
    callers.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        if (!form->notifier().show("Velmora " + std::to_string(i), "notification " + std::to_string(n) + " & <more>")) {
          ++failures[i];
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], 0) << "caller " << i;
  auto seen = form->seen(expected.size());
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace velmora::platform
