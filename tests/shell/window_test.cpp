// The main window as the configuration describes it, on an X server of the test's own
// with a window manager (openbox), so maximising and size limits really happen.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "harness.h"
#include "own_display.h"
#include "platform/windows/window_config.h"
#include "support/eventually.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using velmora::testing::eventually;
using testing::ShellHarness;

bool all_white(const platform::gtk::GtkShell::Image& image) {
  for (auto byte : image.rgb) {
    if (byte < 250) return false;
  }
  return !image.rgb.empty();
}

// The first pixel that is not white, for failure messages.
std::string first_colour(const platform::gtk::GtkShell::Image& image) {
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    if (image.rgb[i] < 250 || image.rgb[i + 1] < 250 || image.rgb[i + 2] < 250) {
      auto pixel = i / 3;
      return std::to_string(pixel % image.width) + "," + std::to_string(pixel / image.width) + ": " +
             std::to_string(image.rgb[i]) + " " + std::to_string(image.rgb[i + 1]) + " " +
             std::to_string(image.rgb[i + 2]) + " of " + std::to_string(image.width) + "x" +
             std::to_string(image.height);
    }
  }
  return "all white";
}

TEST(MainWindow, StartsMaximisedRestoresToItsSizeAndStopsAtItsMinimum) {
  std::string why;
  auto* harness = testing::shell_on_own_display({}, &why, {.width = 1920, .height = 1200, .window_manager = true});
  if (!harness) GTEST_SKIP() << why;
  // The page is held back until the test has looked (at most 60 s): the window shows
  // white meanwhile.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  harness->set_assets([released](const std::string& path) {
    released.wait_for(60s);
    return testing::html_page(path == "/index.html" ? "<div style='position:fixed;inset:0;background:#202020'></div>"
                                                    : "");
  });
  ASSERT_TRUE(harness->shell().create(context::main_window_config()));
  auto& shell = harness->shell();
  ASSERT_TRUE(eventually([&] {
    auto g = shell.geometry("main");
    return g && g->visible && g->maximized;
  }));
  // Once drawn (X shows black until then), and still before the page paints: white.
  std::string seen;
  EXPECT_TRUE(eventually(
      [&] {
        auto image = shell.screen_image("main");
        seen = image ? first_colour(*image) : image.error();
        return image && all_white(*image);
      },
      30s))
      << "before the page paints, the window is white: " << seen;
  release->set_value();
  EXPECT_EQ(shell.labels(), std::vector<std::string>{"main"});

  auto area = shell.work_area("main");
  ASSERT_TRUE(area) << area.error();
  auto maximised = shell.geometry("main");
  ASSERT_TRUE(maximised);
  EXPECT_EQ(maximised->width, area->width);
  EXPECT_GE(maximised->height, area->height - 40) << "the work area less the title bar";
  EXPECT_LE(maximised->height, area->height);

  // Then the page arrives.
  EXPECT_TRUE(harness->wait_until("main", "return document.readyState === 'complete';"));

  ASSERT_TRUE(shell.toggle_maximize("main"));
  EXPECT_TRUE(eventually([&] {
    auto g = shell.geometry("main");
    return g && !g->maximized && g->width == 1440 && g->height == 900;
  })) << shell.geometry("main")->width << "x" << shell.geometry("main")->height;

  ASSERT_TRUE(shell.resize("main", 400, 300));
  EXPECT_TRUE(eventually([&] {
    auto g = shell.geometry("main");
    return g && g->width == 980 && g->height == 640;
  })) << shell.geometry("main")->width << "x" << shell.geometry("main")->height;

  ASSERT_TRUE(shell.toggle_maximize("main"));
  EXPECT_TRUE(eventually([&] { return shell.geometry("main")->maximized; }));
}

}  // namespace
}  // namespace velmora
