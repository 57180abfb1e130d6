// The tray's desktop form as a status area shows it: a status-area host
// (fake_desktop_services) on a private bus reads the icon's item and its exported menu
// while the menu changes, and clicks lines as a user does, also on a menu that was open
// while it changed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/log_capture.h"
#include "gtk_loop.h"
#include "platform/tray/ayatana/ayatana_tray.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

using namespace std::chrono_literals;
using velmora::platform::describe_tray_menu;
using velmora::platform::TrayIconSpec;
using velmora::platform::TrayMenu;
using velmora::platform::TrayMenuItem;
using velmora::platform::ayatana::AyatanaTrayIcons;
using velmora::testing::ChildOptions;
using velmora::testing::ChildProcess;
using velmora::testing::PrivateSessionBus;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

namespace {

constexpr auto kHostWait = 20s;

// The toolkit's own complaints (a critical from a failed check, a warning), counted
// while a test runs.
int g_toolkit_complaints = 0;
std::string g_last_complaint;

// The one complaint that is not counted: the toolkit's indicator says so when it looked
// for the watcher before its bus connection had come (a race inside it, on a loaded
// machine); the form makes such an indicator again, and the tests see its icon
// registered once all the same.
constexpr std::string_view kIndicatorWithoutBus =
    "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed";

void count_complaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message && message == kIndicatorWithoutBus) return;
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    ++g_toolkit_complaints;
    g_last_complaint = std::string(domain ? domain : "") + ": " + (message ? message : "");
  }
}

TrayMenu menu_of(std::vector<TrayMenuItem> items) { return TrayMenu{std::move(items)}; }

TrayMenuItem line(std::string id, std::string label, bool enabled = true) {
  return {TrayMenuItem::Kind::Action, std::move(id), std::move(label), enabled};
}

// The lines below a recording's own, as the program's menu has them.
std::vector<TrayMenuItem> with_tail(std::vector<TrayMenuItem> head) {
  head.push_back(TrayMenuItem::separator());
  head.push_back(line("open_window", "Open Main Window"));
  head.push_back(line("settings", "Settings"));
  head.push_back(TrayMenuItem::separator());
  head.push_back(line("quit", "Quit"));
  return head;
}

class AyatanaTrayOnAStatusArea : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    // The toolkit keeps the first session bus it reached for the whole process, and the
    // icons stay on it: each of these tests runs in a process of its own (as ctest runs
    // them), and a later one in the same process would wait for a host on another bus.
    static bool bus_taken = false;
    if (bus_taken) GTEST_SKIP() << "one status-area test a process (the toolkit keeps its first session bus)";
    bus_taken = true;
    ASSERT_FALSE(bus_.address().empty()) << "no private session bus";
    ChildOptions options = bus_.on_this_bus();
    options.pipe_stdin = true;
    std::vector<std::string> host_command{VELMORA_FAKE_DESKTOP_SERVICES_PATH, "status-notifier"};
    host_command.insert(host_command.end(), host_options_.begin(), host_options_.end());
    host_ = std::make_unique<ChildProcess>(host_command, options);
    ASSERT_EQ(next_host_line(), "READY") << host_->err();
    on_bus_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK did not start on " << std::getenv("DISPLAY");
    g_toolkit_complaints = 0;
    previous_handler_ = g_log_set_default_handler(count_complaint, nullptr);
  }
  void TearDown() override {
    if (previous_handler_) g_log_set_default_handler(previous_handler_, nullptr);
  }

  // Creates the icon with `menu`; its handler notes every chosen id.
  void create(const TrayMenu& menu) {
    TrayIconSpec spec;
    spec.id = "main-tray";
    spec.tooltip = "Velmora";
    spec.icon_rgba.assign(16 * 16 * 4, 0xff);
    spec.icon_folder = dir_ / "icons";
    spec.menu = menu;
    spec.on_menu_event = [this](std::string_view id) { chosen_.emplace_back(id); };
    ASSERT_TRUE(trays_.create(std::move(spec)).has_value());
  }

  // Runs the window loop until the host writes its next line (the icon answers the
  // host's calls on this loop); empty when none comes in time.
  std::string next_host_line() {
    const auto deadline = std::chrono::steady_clock::now() + velmora::testing::scaled(kHostWait);
    while (std::chrono::steady_clock::now() < deadline) {
      velmora::testing::run_loop_until_idle();
      if (auto text = host_->next_stdout_line(5ms)) {
        host_lines_.push_back(*text);
        return *text;
      }
    }
    return "";
  }
  // Runs the window loop until the host writes `expected`; false (with every line it
  // wrote meanwhile in the failure) when it writes something else that starts the same
  // way first, or nothing in time.
  ::testing::AssertionResult host_says(const std::string& expected, std::string_view kind) {
    for (;;) {
      std::string text = next_host_line();
      if (text == expected) return ::testing::AssertionSuccess();
      if (text.empty() || text.starts_with(kind)) {
        return ::testing::AssertionFailure() << "expected \"" << expected << "\", the host wrote:\n" << host_text();
      }
    }
  }
  ::testing::AssertionResult host_shows(const TrayMenu& menu) {
    return host_says("[tray] menu: " + describe_tray_menu(menu), "[tray] menu:");
  }
  ::testing::AssertionResult host_clicks(const std::string& label, const std::string& outcome) {
    if (!host_->write_stdin("tray click " + label + "\n")) return ::testing::AssertionFailure() << "the host is gone";
    return host_says("[tray] clicked '" + label + "' -> " + outcome, "[tray] clicked");
  }
  // The host opens the menu it shows.
  ::testing::AssertionResult host_opens(const TrayMenu& menu) {
    if (!host_->write_stdin("tray open\n")) return ::testing::AssertionFailure() << "the host is gone";
    return host_says("[tray] opened: " + describe_tray_menu(menu), "[tray] opened:");
  }
  std::string host_text() const {
    std::string text;
    for (const auto& l : host_lines_) text += l + "\n";
    return text + host_->err();
  }
  int host_lines_starting(std::string_view start) const {
    int count = 0;
    for (const auto& l : host_lines_) count += l.starts_with(start) ? 1 : 0;
    return count;
  }
  // Whatever a click may still have queued on the loop has run.
  std::vector<std::string> chosen_after_the_loop() {
    velmora::testing::run_loop_until_idle();
    return chosen_;
  }

  std::vector<std::string> host_options_;  // set before SetUp
  PrivateSessionBus bus_;
  std::unique_ptr<ChildProcess> host_;
  std::unique_ptr<ScopedEnv> on_bus_;
  ScopedEnv no_accessibility_{"NO_AT_BRIDGE", "1"};
  GLogFunc previous_handler_ = nullptr;
  TempDir dir_;
  AyatanaTrayIcons trays_{"velmora-test"};
  std::vector<std::string> chosen_;
  std::vector<std::string> host_lines_;
};

// A recording's way through the menu: lines come and go above the ones that stay, a
// line keeps its id while its text changes, and one is disabled and enabled again. The
// desktop sees each menu whole, and the icon registered once with its watcher, however
// often the menu changed.
TEST_F(AyatanaTrayOnAStatusArea, EveryChangeShowsTheWholeMenuAndTheIconStaysRegisteredOnce) {
  const std::vector<TrayMenu> menus = {
      menu_of(with_tail({line("toggle_recording", "Start Recording")})),
      menu_of(with_tail({line("toggle_recording", "Start a new recording")})),
      menu_of(with_tail({TrayMenuItem::disabled("Starting Recording...")})),
      menu_of(with_tail({line("pause_recording", "Pause Recording"), line("stop_recording", "Stop Recording")})),
      menu_of(with_tail({TrayMenuItem::disabled("Pausing..."), line("stop_recording", "Stop Recording")})),
      menu_of(with_tail({line("resume_recording", "Resume Recording"), line("stop_recording", "Stop Recording")})),
      menu_of(
          with_tail({line("resume_recording", "Resume Recording"), line("stop_recording", "Stop Recording", false)})),
      menu_of(with_tail({line("resume_recording", "Resume Recording"), line("stop_recording", "Stop Recording")})),
      menu_of(with_tail({TrayMenuItem::disabled("Stopping...")})),
      menu_of({line("quit", "Quit")}),
      menu_of(with_tail({TrayMenuItem::disabled("Downloading transcription model...")})),
  };
  create(menus[0]);
  ASSERT_TRUE(host_says("[tray] item id=velmora-test-main-tray title=Velmora status=Active icon=velmora-test-main-tray",
                        "[tray] item"));
  ASSERT_TRUE(host_shows(menus[0]));
  for (std::size_t i = 1; i < menus.size(); ++i) {
    ASSERT_TRUE(trays_.set_menu("main-tray", menus[i]).has_value());
    EXPECT_TRUE(host_shows(menus[i])) << "menu " << i;
  }
  EXPECT_EQ(host_lines_starting("[tray] registered /"), 1) << host_text();
  EXPECT_EQ(host_lines_starting("[tray] registered again"), 0) << host_text();
  EXPECT_EQ(g_toolkit_complaints, 0) << g_last_complaint;
}

// Each refresh hands over the menu and the title together, also when neither changed
// (a recording's capture changes refresh the tray): the desktop reads each new title,
// and the icon stays the one icon it registered, its menu as it was.
TEST_F(AyatanaTrayOnAStatusArea, TheTitleFollowsEachRefreshAndTheIconStaysRegisteredOnce) {
  const TrayMenu recording =
      menu_of(with_tail({line("pause_recording", "Pause Recording"), line("stop_recording", "Stop Recording")}));
  const std::string without_mic =
      "Velmora \u2013 Recording without Mic (disconnected); it is taken up again when it returns.";
  const std::string nothing =
      "Velmora \u2013 Nothing is being captured: Mic is disconnected. The recording goes on "
      "and takes it up again when it returns.";
  const std::vector<std::string> titles = {"Velmora", without_mic, without_mic, nothing, "Velmora", "Velmora"};
  create(recording);
  ASSERT_TRUE(host_shows(recording));
  std::string shown = "Velmora";
  for (std::size_t i = 0; i < titles.size(); ++i) {
    ASSERT_TRUE(trays_.set_menu("main-tray", recording).has_value());
    ASSERT_TRUE(trays_.set_tooltip("main-tray", titles[i]).has_value());
    if (titles[i] != shown) {
      EXPECT_TRUE(host_says("[tray] title: " + titles[i], "[tray] title:")) << "refresh " << i;
    }
    shown = titles[i];
  }
  // A last change of the menu shows that nothing before it is still on its way.
  const TrayMenu stopping = menu_of(with_tail({TrayMenuItem::disabled("Stopping...")}));
  ASSERT_TRUE(trays_.set_menu("main-tray", stopping).has_value());
  EXPECT_TRUE(host_shows(stopping));
  EXPECT_EQ(host_lines_starting("[tray] registered /"), 1) << host_text();
  EXPECT_EQ(host_lines_starting("[tray] registered again"), 0) << host_text();
  EXPECT_EQ(host_lines_starting("[tray] menu: "), 2) << host_text();
  EXPECT_EQ(g_toolkit_complaints, 0) << g_last_complaint;
  EXPECT_FALSE(trays_.set_tooltip("no-such-tray", "Velmora").has_value());
}

// The user opens the menu and clicks while the program changes it: a line that the
// change kept takes the click; one that the change took away takes none, and nothing
// else acts for it; a disabled line never acts.
TEST_F(AyatanaTrayOnAStatusArea, AClickCarriedAcrossAChangeReachesTheLineTheChangeKept) {
  const TrayMenu stopped = menu_of(with_tail({line("toggle_recording", "Start Recording")}));
  const TrayMenu recording =
      menu_of(with_tail({line("pause_recording", "Pause Recording"), line("stop_recording", "Stop Recording")}));
  const TrayMenu stopping = menu_of(with_tail({TrayMenuItem::disabled("Stopping...")}));
  const TrayMenu quit_disabled = menu_of({line("settings", "Settings"), line("quit", "Quit", false)});
  create(stopped);
  ASSERT_TRUE(host_shows(stopped));

  ASSERT_TRUE(host_opens(stopped));
  ASSERT_TRUE(trays_.set_menu("main-tray", recording).has_value());
  ASSERT_TRUE(host_shows(recording));
  EXPECT_TRUE(host_clicks("Settings", "ok"));
  EXPECT_EQ(chosen_after_the_loop(), std::vector<std::string>{"settings"});

  ASSERT_TRUE(host_opens(recording));
  ASSERT_TRUE(trays_.set_menu("main-tray", stopping).has_value());
  ASSERT_TRUE(host_shows(stopping));
  host_->write_stdin("tray click Pause Recording\n");
  std::string answer = next_host_line();
  EXPECT_TRUE(answer.starts_with("[tray] clicked 'Pause Recording' -> ") &&
              answer != "[tray] clicked 'Pause Recording' -> ok")
      << answer;
  EXPECT_EQ(chosen_after_the_loop(), std::vector<std::string>{"settings"});

  ASSERT_TRUE(host_opens(stopping));
  ASSERT_TRUE(trays_.set_menu("main-tray", quit_disabled).has_value());
  ASSERT_TRUE(host_shows(quit_disabled));
  host_->write_stdin("tray click Quit\n");
  EXPECT_TRUE(next_host_line().starts_with("[tray] clicked 'Quit' -> "));
  EXPECT_EQ(chosen_after_the_loop(), std::vector<std::string>{"settings"}) << "a disabled line acted";

  ASSERT_TRUE(trays_.set_menu("main-tray", stopping).has_value());
  ASSERT_TRUE(host_shows(stopping));
  EXPECT_TRUE(host_clicks("Quit", "ok"));
  EXPECT_EQ(chosen_after_the_loop(), (std::vector<std::string>{"settings", "quit"}));
  EXPECT_EQ(g_toolkit_complaints, 0) << g_last_complaint;
}

// A watcher that misses the icon's registration (it never answers it, as when the
// toolkit's indicator never reached it): the form makes the indicator again, once, and
// the desktop gets the icon, its menu and its changes, the icon registered once.
class AyatanaTrayOnAStatusAreaThatMissesTheFirstRegistration : public AyatanaTrayOnAStatusArea {
 protected:
  AyatanaTrayOnAStatusAreaThatMissesTheFirstRegistration() { host_options_ = {"--leave-first-registration"}; }
  velmora::testing::LogCapture log_;
};

TEST_F(AyatanaTrayOnAStatusAreaThatMissesTheFirstRegistration, TheIconIsMadeAgainAndRegisteredOnce) {
  ASSERT_TRUE(log_.installed());
  const TrayMenu stopped = menu_of(with_tail({line("toggle_recording", "Start Recording")}));
  const TrayMenu starting = menu_of(with_tail({TrayMenuItem::disabled("Starting Recording...")}));
  create(stopped);
  ASSERT_TRUE(host_says("[tray] left unanswered /org/ayatana/NotificationItem/velmora_test_main_tray",
                        "[tray] left unanswered"))
      << host_text();
  ASSERT_TRUE(trays_.set_tooltip("main-tray", "Velmora \u2013 Recording").has_value());
  ASSERT_TRUE(
      host_says("[tray] item id=velmora-test-main-tray title=Velmora \u2013 Recording status=Active "
                "icon=velmora-test-main-tray",
                "[tray] item"));
  ASSERT_TRUE(host_shows(stopped));
  ASSERT_TRUE(trays_.set_menu("main-tray", starting).has_value());
  EXPECT_TRUE(host_shows(starting));
  EXPECT_TRUE(host_clicks("Settings", "ok"));
  EXPECT_EQ(chosen_after_the_loop(), std::vector<std::string>{"settings"});
  EXPECT_EQ(host_lines_starting("[tray] registered /"), 1) << host_text();
  EXPECT_EQ(host_lines_starting("[tray] registered again"), 0) << host_text();
  EXPECT_EQ(g_toolkit_complaints, 0) << g_last_complaint;
  velmora::log::flush();
  EXPECT_EQ(log_.count("WARN", "app_lib::tray", "Tray icon was not taken up by the status area; trying again"), 1u);
}

}  // namespace
