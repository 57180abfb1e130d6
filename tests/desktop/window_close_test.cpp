// Closing windows of the real GTK shell (on the test display) with the program's run-event
// handlers installed: the main window is hidden while running in the background is on,
// and every other window, or the main window with it off, really closes.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/run_events.h"
#include "harness.h"
#include "support/eventually.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using velmora::testing::eventually;
using velmora::testing::ShellHarness;

// Asks the window titled `title` (the harness titles windows by label) to close, as its
// close button does.
void request_close(ShellHarness& harness, const std::string& title) {
  std::promise<bool> found;
  harness.shell().post([&found, title] {
    bool any = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
      auto* window = GTK_WINDOW(it->data);
      const gchar* name = gtk_window_get_title(window);
      if (name && title == name) {
        gtk_window_close(window);
        any = true;
      }
    }
    g_list_free(windows);
    found.set_value(any);
  });
  ASSERT_TRUE(found.get_future().get()) << "no window titled " << title;
}

TEST(WindowClose, TheMainWindowIsHiddenWhileRunningInTheBackgroundAndOtherwiseCloses) {
  std::string why;
  auto* harness = ShellHarness::start({}, &why);
  if (!harness) GTEST_SKIP() << why;
  harness->set_assets([](const std::string&) { return velmora::testing::html_page("<p>window</p>"); });

  auto app = std::make_shared<core::AppHandle>();
  auto hide = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<platform::WindowLayer> windows(&harness->shell(), [](platform::WindowLayer*) {});
  install_run_event_handlers(
      app, {.windows = windows, .run_in_background_on_close = [hide](core::AppHandle&) -> std::expected<bool, std::string> {
              return hide->load();
            }});

  struct Case {
    const char* label;
    bool run_in_background;
    bool kept;
  };
  const Case cases[] = {
      {"main", true, true},
      {"recorder-widget", true, false},
      {"main2", true, false},
      {"main", false, false},
  };
  for (const auto& c : cases) {
    hide->store(c.run_in_background);
    if (harness->shell().exists(c.label)) {
      ASSERT_TRUE(harness->shell().show(c.label)) << c.label;
    } else {
      ASSERT_TRUE(harness->open(c.label, "index.html")) << c.label;
    }
    ASSERT_TRUE(harness->shell().geometry(c.label)->visible) << c.label;
    request_close(*harness, c.label);
    if (c.kept) {
      EXPECT_TRUE(eventually([&] {
        auto geometry = harness->shell().geometry(c.label);
        return geometry && !geometry->visible;
      }, 10s, 20ms)) << c.label << " was not hidden";
      EXPECT_TRUE(harness->shell().exists(c.label)) << c.label << " was closed";
      // Shown again, its page is the one it had.
      ASSERT_TRUE(harness->shell().show(c.label));
      EXPECT_TRUE(harness->wait_until(c.label, "return document.body.textContent === 'window';"));
    } else {
      EXPECT_TRUE(eventually([&] { return !harness->shell().exists(c.label); }, 10s, 20ms)) << c.label << " stayed open";
    }
  }
}

}  // namespace
}  // namespace velmora::app
