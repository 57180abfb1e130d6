// Files dropped on a window reach its page as the three drag events, never as a page
// load: URI lists to local paths, and real drags under XTest on an X server of the
// test's own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "harness.h"
#include "platform/shell/gtk/shell_impl.h"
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

// A small window at (x, y) from which a drag offers `uris`; `ended` counts the drags
// that GTK has finished with (dropped, or refused and slid back).
struct DragSource {
  GtkWidget* window = nullptr;
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
};

DragSource open_drag_source(ShellHarness& harness, int x, int y, std::vector<std::string> uris) {
  DragSource source;
  auto done = std::make_shared<std::promise<GtkWidget*>>();
  harness.shell().post([done, x, y, uris = std::move(uris), ended = source.ended] {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    auto* offered = new std::vector<std::string>(uris);
    g_signal_connect_data(
        box, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
          auto* list = static_cast<std::vector<std::string>*>(user);
          std::vector<gchar*> raw;
          for (auto& uri : *list) raw.push_back(uri.data());
          raw.push_back(nullptr);
          gtk_selection_data_set_uris(data, raw.data());
        }),
        offered, [](gpointer user, GClosure*) { delete static_cast<std::vector<std::string>*>(user); },
        GConnectFlags(0));
    auto* count = new std::shared_ptr<std::atomic<int>>(ended);
    g_signal_connect_data(
        box, "drag-end",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer user) {
          ++**static_cast<std::shared_ptr<std::atomic<int>>*>(user);
        }),
        count, [](gpointer user, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(user); },
        GConnectFlags(0));
    gtk_widget_show_all(window);
    done->set_value(window);
  });
  source.window = done->get_future().get();
  return source;
}

bool eventually(const std::function<bool()>& holds) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(FileDrop, AFileDraggedOntoMainGivesEnterThenDropWithItsPathAndLoadsNothing) {
  auto display_name = testing::own_display();
  if (display_name.empty()) GTEST_SKIP() << "Xvfb did not start";
  setenv("DISPLAY", display_name.c_str(), 1);
  std::string why;
  auto* harness = ShellHarness::start({}, &why);
  if (!harness) GTEST_SKIP() << "no display: " << why;
  harness->set_assets([](const std::string& path) {
    if (path == "/" || path == "/index.html") return testing::html_page("<p>drop here</p>");
    platform::AssetResponse missing;
    missing.status = 404;
    return missing;
  });
  ASSERT_TRUE(harness->open("main", "index.html"));
  testing::TempDir dir;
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

  testing::FakePointer pointer(display_name);
  ASSERT_TRUE(pointer.connected());
  std::this_thread::sleep_for(500ms);  // the source window is mapped
  pointer.move_to(950, 150);
  pointer.press();
  pointer.glide_to(inside_x, inside_y);
  ASSERT_TRUE(harness->wait_until("main", "return window.__got.length >= 1;", 10s)) << "no drag-enter";
  pointer.glide_to(inside_x + 20, inside_y + 10);
  pointer.release();
  ASSERT_TRUE(harness->wait_until("main", "return window.__got.length >= 2;", 10s)) << "no drop";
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
  auto closed = std::make_shared<std::promise<void>>();
  harness->shell().post([closed, window = source.window] {
    gtk_widget_destroy(window);
    closed->set_value();
  });
  closed->get_future().wait();
  harness->close_all();
}

}  // namespace
}  // namespace velmora
