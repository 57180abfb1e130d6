// The three small windows on the real GTK shell, on the test services' 1280x800 screen
// (no window manager): attributes read back through GTK and GDK, and where they land and
// how large they are on the X server.
// Skips without a display.
#include <gtest/gtest.h>

#include <thread>

#include "background_recorder/background_recorder_state.h"
#include "background_recorder/prompt_windows.h"
#include "core/app_handle.h"
#include "harness.h"
#include "platform/windows/window_layer_holder.h"
#include "support/eventually.h"

namespace velmora::background_recorder {
namespace {

using namespace std::chrono_literals;
using velmora::testing::eventually;
using velmora::testing::ShellHarness;

// The window's place and size as the X server has them ("" when they are as expected).
std::string where_on_screen(platform::gtk::GtkShell& shell, const char* label, int x, int y, int width, int height) {
  auto t = shell.traits(label);
  if (!t) return t.error();
  if (t->screen_x == x && t->screen_y == y && t->width == width && t->height == height) return "";
  return std::string(label) + " is " + std::to_string(t->width) + "x" + std::to_string(t->height) + "+" +
         std::to_string(t->screen_x) + "+" + std::to_string(t->screen_y);
}

TEST(SmallWindowsOnGtk, FloatAtTheBottomCentreWithTheirAttributes) {
  std::string why;
  auto* harness = ShellHarness::start({}, &why);
  if (!harness) GTEST_SKIP() << why;
  harness->set_assets([](const std::string&) { return velmora::testing::html_page("<p>small window</p>"); });
  auto& shell = harness->shell();
  core::AppHandle app;
  app.events = harness->events();
  app.state.try_manage(std::make_shared<BackgroundRecorderState>());
  auto holder = std::make_shared<platform::WindowLayerHolder>();
  holder->install(std::shared_ptr<platform::WindowLayer>(&shell, [](platform::WindowLayer*) {}));
  app.state.try_manage(holder);

  // Hiding a window that was never made succeeds.
  EXPECT_TRUE(hide_window_by_label(app, kRecorderWidgetLabel));

  auto primary = shell.primary_monitor();
  ASSERT_TRUE(primary);
  ASSERT_TRUE(show_recorder_widget_window(app));
  auto monitor = shell.current_monitor(kRecorderWidgetLabel);
  ASSERT_TRUE(monitor && *monitor) << "the screen's one monitor";
  if ((*monitor)->width != 1280 || (*monitor)->height != 800) {
    GTEST_SKIP() << "not the test services' 1280x800 screen";
  }
  auto widget = shell.traits(kRecorderWidgetLabel);
  ASSERT_TRUE(widget) << widget.error();
  EXPECT_TRUE(widget->keep_above);
  EXPECT_TRUE(widget->sticky);
  EXPECT_FALSE(widget->decorated);
  EXPECT_FALSE(widget->resizable);
  EXPECT_TRUE(widget->skip_taskbar);
  EXPECT_FALSE(widget->focus_on_map);
  EXPECT_TRUE(widget->app_paintable);
  EXPECT_TRUE(widget->visible);
  EXPECT_FALSE(widget->view_has_focus);
  // Each at its own size, its lower edge 28 pixels above the screen's (800 - 28 - 64).
  std::string seen;
  EXPECT_TRUE(eventually([&] {
    return (seen = where_on_screen(shell, kRecorderWidgetLabel, 514, 708, 252, 64)).empty();
  })) << seen;

  show_recording_prompt_window(app);
  EXPECT_TRUE(eventually([&] {
    return (seen = where_on_screen(shell, kRecordingPromptLabel, 470, 688, 340, 84)).empty();
  })) << seen;

  // Moved and shown again: the widget stays put, a prompt goes back.
  ASSERT_TRUE(shell.set_position(kRecorderWidgetLabel, {40, 30}));
  ASSERT_TRUE(shell.set_position(kRecordingPromptLabel, {40, 30}));
  ASSERT_TRUE(eventually([&] {
    auto w = shell.traits(kRecorderWidgetLabel);
    auto p = shell.traits(kRecordingPromptLabel);
    return w && p && w->x == 40 && w->y == 30 && p->x == 40 && p->y == 30;
  }));
  ASSERT_TRUE(hide_window_by_label(app, kRecorderWidgetLabel));
  EXPECT_FALSE(shell.traits(kRecorderWidgetLabel)->visible);
  ASSERT_TRUE(show_recorder_widget_window(app));
  show_recording_prompt_window(app);
  EXPECT_TRUE(eventually([&] {
    return (seen = where_on_screen(shell, kRecordingPromptLabel, 470, 688, 340, 84)).empty();
  })) << seen;
  auto again = shell.traits(kRecorderWidgetLabel);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->visible);
  EXPECT_EQ(again->x, 40);
  EXPECT_EQ(again->y, 30);

  // The stop prompt, made after its announcement.
  show_stop_recording_prompt(app, "Meeting ended");
  EXPECT_TRUE(eventually([&] {
    auto t = shell.traits(kStopRecordingPromptLabel);
    return t && t->visible && t->keep_above;
  }));
  EXPECT_TRUE(eventually([&] {
    return (seen = where_on_screen(shell, kStopRecordingPromptLabel, 470, 688, 340, 84)).empty();
  })) << seen;
  // A second window of a taken label is refused.
  EXPECT_FALSE(shell.create(build_prompt_window(kRecorderWidgetLabel, "recorder-widget.html")));
  harness->close_all();
}

}  // namespace
}  // namespace velmora::background_recorder
