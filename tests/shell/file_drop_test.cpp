// Files dropped on a window reach its page as the three drag events, never as a page
// load: URI lists to local paths, and real drags under XTest on an X server of the
// test's own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "chooser_driver.h"
#include "drag_source.h"
#include "harness.h"
#include "hosts/shell/gtk/shell_impl.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "own_display.h"
#include "xtest_pointer.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::ShellHarness;

TEST(DroppedUris, BecomeLocalPathsInOrder) {
  struct Case {
    const char* uri_list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///tmp/a%20b.wav\r\nfile:///tmp/c.M4A\r\n", {"/tmp/a b.wav", "/tmp/c.M4A"}},
      {"file:///tmp/%C3%A9t%C3%A9%20100%25.wav", {"/tmp/\xC3\xA9t\xC3\xA9 100%.wav"}},
      {"# a comment\r\nhttps://example.com/x.wav\r\nfile:///tmp/x.wav\r\n", {"/tmp/x.wav"}},
      {"file://localhost/tmp/y.wav\r\nfile://fileserver/share/z.wav", {"/tmp/y.wav"}},
      {"not a uri\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::gtk::local_paths_of_uri_list(c.uri_list), c.paths) << c.uri_list;
  }
}

using testing::DragSource;
using velmora::testing::eventually;
using testing::open_drag_source;

// The shell on an X server of the test's own, its pages saying "drop here" (null, with
// the reason in `why`, where there is no such server).
ShellHarness* shell_with_a_drop_page(std::string* why) {
  auto* harness = testing::shell_on_own_display({}, why);
  if (!harness) return nullptr;
  harness->set_assets([](const std::string& path) {
    if (path == "/" || path == "/index.html") return testing::html_page("<p>drop here</p>");
    platform::AssetResponse missing;
    missing.status = 404;
    return missing;
  });
  return harness;
}

// Presses on the drag source (opened at 900,100), drags into the main window at (x, y)
// and lets go a little further in; succeeds once the page has recorded (in window.__got)
// the drag-enter and then the drop.
::testing::AssertionResult drag_from_source_and_drop_at(ShellHarness& harness, testing::FakePointer& pointer, int x,
                                                        int y) {
  pointer.move_to(950, 150);
  pointer.press();
  pointer.glide_to(x, y);
  if (!harness.wait_until("main", "return window.__got.length >= 1;", 10s)) {
    return ::testing::AssertionFailure() << "no drag-enter";
  }
  pointer.glide_to(x + 20, y + 10);
  pointer.release();
  if (!harness.wait_until("main", "return window.__got.length >= 2;", 10s)) {
    return ::testing::AssertionFailure() << "no drop";
  }
  return ::testing::AssertionSuccess();
}

TEST(FileDrop, AFileDraggedOntoMainGivesEnterThenDropWithItsPathAndLoadsNothing) {
  std::string why;
  auto* harness = shell_with_a_drop_page(&why);
  if (!harness) GTEST_SKIP() << why;
  ASSERT_TRUE(harness->open("main", "index.html"));
  velmora::testing::TempDir dir;
  auto file = dir / "talk 1.wav";
  std::ofstream(file) << "RIFF";
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  auto source = open_drag_source(*harness, 900, 100, {uri, "https://example.com/page.html"});
  g_free(uri);
  ASSERT_TRUE(harness->eval("main", R"JS(
    window.__got = []; window.__marker = "still here"; window.__domDrops = 0;
    window.__VELMORA_IPC__.onEvent((name, payload) => window.__got.push([name, payload]));
    for (const type of ["dragenter", "drop"]) document.addEventListener(type, () => window.__domDrops++, true);
    return true;
  )JS"));
  auto main = harness->shell().geometry("main");
  ASSERT_TRUE(main) << main.error();
  int inside_x = main->x + main->width / 2, inside_y = main->y + main->height / 2;

  testing::FakePointer pointer(testing::own_display());
  ASSERT_TRUE(pointer.connected());
  ASSERT_TRUE(source.wait_until_mapped()) << "the drag source never showed";
  ASSERT_TRUE(drag_from_source_and_drop_at(*harness, pointer, inside_x, inside_y));
  std::this_thread::sleep_for(500ms);  // a page load, had one started, would be under way

  const Json paths = Json{{"paths", Json::array({file.string()})}};
  EXPECT_EQ(harness->eval("main", "return window.__got;").value(),
            Json::array({Json::array({"velmora:drag-enter", paths}), Json::array({"velmora:drag-drop", paths})}));
  EXPECT_EQ(harness->eval("main", "return [window.__marker, location.href, window.__domDrops];").value(),
            Json::array({"still here", "velmora://localhost/index.html", 0}))
      << "the drop stayed out of the page";

  // Dragged in and out again, then let go elsewhere: enter, then leave.
  ASSERT_TRUE(harness->eval("main", "window.__got = []; return true;"));
  pointer.move_to(950, 150);
  pointer.press();
  pointer.glide_to(inside_x, inside_y);
  ASSERT_TRUE(harness->wait_until("main", "return window.__got.length >= 1;", 10s)) << "no drag-enter";
  pointer.glide_to(1200, 700);
  pointer.release();
  ASSERT_TRUE(harness->wait_until("main", "return window.__got.length >= 2;", 10s)) << "no drag-leave";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(harness->eval("main", "return window.__got;").value(),
            Json::array({Json::array({"velmora:drag-enter", paths}), Json::array({"velmora:drag-leave", nullptr})}));

  // GTK is done with both drags (the refused one slides back first) before the windows go.
  EXPECT_TRUE(eventually([&] { return source.ended->load() == 2; }));
  testing::close_drag_source(*harness, source);
  harness->close_all();
}

// A dropped file whose name is not UTF-8 could not travel to the page and back as text:
// the page gets the other files only, and the user is told which file was left out.
TEST(FileDrop, AFileWhoseNameIsNotUtf8IsLeftOutAndTheUserIsToldWhy) {
  std::string why;
  auto* harness = shell_with_a_drop_page(&why);
  if (!harness) GTEST_SKIP() << why;
  ASSERT_TRUE(harness->open("main", "index.html"));
  velmora::testing::TempDir dir;
  const auto good = dir / "talk.wav";
  const auto bad = dir / "talk \xff.wav";
  std::ofstream(good) << "RIFF";
  std::ofstream(bad) << "RIFF";
  std::vector<std::string> uris;
  for (const auto& file : {bad, good}) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    uris.emplace_back(uri);
    g_free(uri);
  }
  auto source = open_drag_source(*harness, 900, 100, uris);
  ASSERT_TRUE(harness->eval("main", R"JS(
    window.__got = [];
    window.__VELMORA_IPC__.onEvent((name, payload) => window.__got.push([name, payload]));
    return true;
  )JS"));
  auto main = harness->shell().geometry("main");
  ASSERT_TRUE(main) << main.error();
  int inside_x = main->x + main->width / 2, inside_y = main->y + main->height / 2;

  testing::FakePointer pointer(testing::own_display());
  ASSERT_TRUE(pointer.connected());
  ASSERT_TRUE(source.wait_until_mapped()) << "the drag source never showed";
  ASSERT_TRUE(drag_from_source_and_drop_at(*harness, pointer, inside_x, inside_y));

  const Json paths = Json{{"paths", Json::array({good.string()})}};
  EXPECT_EQ(harness->eval("main", "return window.__got;").value(),
            Json::array({Json::array({"velmora:drag-enter", paths}), Json::array({"velmora:drag-drop", paths})}));
  testing::Notice notice = testing::shown_notice(*harness);
  ASSERT_NE(notice.dialog, nullptr) << "the user was never told";
  EXPECT_EQ(notice.text, "This file's name is not valid UTF-8; rename it and try again");
  EXPECT_EQ(notice.secondary, (dir / "talk \xEF\xBF\xBD.wav").string());
  testing::on_window<bool>(*harness, [&] {
    gtk_dialog_response(GTK_DIALOG(notice.dialog), GTK_RESPONSE_OK);
    return true;
  });

  EXPECT_TRUE(eventually([&] { return source.ended->load() == 1; }));
  testing::close_drag_source(*harness, source);
  harness->close_all();
}

}  // namespace
}  // namespace velmora
