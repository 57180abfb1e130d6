// The tray's desktop form on a session bus without a StatusNotifier watcher (stock
// GNOME, a bare X session, CI), where libayatana-appindicator falls back to a
// GtkStatusIcon and looks for the icon's folder in the default icon theme's search path.
//
// In this program the search path is handed out as a list that ends right before a page
// with no access: a look-up that runs past the list's end faults at once, where
// otherwise it only faults when nothing but zero words lie behind the list up to
// unmapped memory (one start in a few of the instrumented program) and reads stray
// memory unnoticed the rest of the time.
#include "platform/tray/ayatana/ayatana_tray.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gtk_loop.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

using velmora::platform::TrayIconSpec;
using velmora::platform::TrayMenu;
using velmora::platform::TrayMenuItem;
using velmora::platform::ayatana::AyatanaTrayIcons;
using velmora::testing::PrivateSessionBus;
using velmora::testing::run_loop_until;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

namespace {

// The search-path lists handed out and not yet given back: list -> its mapping.
struct Mapping {
  void* start;
  std::size_t size;
};
std::mutex g_lists_mutex;
std::map<gchar**, Mapping>& guarded_lists() {
  static auto* lists = new std::map<gchar**, Mapping>;
  return *lists;
}
std::atomic<int> g_live_lists{0};
std::atomic<int> g_lists_handed_out{0};

// `strings` (null-terminated) copied into fresh pages so that the terminator is the last
// word before a page with no access.
gchar** guarded_copy(gchar** strings, gint count) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = (static_cast<std::size_t>(count) + 1) * sizeof(gchar*);
  const std::size_t readable = (bytes + page - 1) / page * page;
  void* start = ::mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) std::abort();
  ::mprotect(static_cast<char*>(start) + readable, page, PROT_NONE);
  auto** list = reinterpret_cast<gchar**>(static_cast<char*>(start) + readable - bytes);
  std::memcpy(list, strings, bytes);
  std::lock_guard lock(g_lists_mutex);
  guarded_lists()[list] = {start, readable + page};
  g_live_lists.fetch_add(1);
  return list;
}

}  // namespace

// Defined in the program, these take the place of the toolkit's and GLib's functions for
// every library in the process; lists other than the guarded ones go to GLib's own.
extern "C" void gtk_icon_theme_get_search_path(GtkIconTheme* theme, gchar** path[], gint* n_elements) {
  using Real = void (*)(GtkIconTheme*, gchar***, gint*);
  static auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "gtk_icon_theme_get_search_path"));
  gchar** strings = nullptr;
  gint count = 0;
  real(theme, &strings, &count);
  if (n_elements) *n_elements = count;
  if (!path) {
    g_strfreev(strings);
    return;
  }
  *path = guarded_copy(strings, count);
  g_free(strings);  // the strings themselves now belong to the copy
  g_lists_handed_out.fetch_add(1);
}

extern "C" void g_strfreev(gchar** str_array) {
  using Real = void (*)(gchar**);
  static auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "g_strfreev"));
  if (str_array != nullptr && g_live_lists.load() > 0) {
    Mapping mapping{};
    {
      std::lock_guard lock(g_lists_mutex);
      auto it = guarded_lists().find(str_array);
      if (it != guarded_lists().end()) {
        mapping = it->second;
        guarded_lists().erase(it);
      }
    }
    if (mapping.start != nullptr) {
      for (gchar** s = str_array; *s != nullptr; ++s) g_free(*s);
      ::munmap(mapping.start, mapping.size);
      g_live_lists.fetch_sub(1);
      return;
    }
  }
  real(str_array);
}

namespace {

TEST(AyatanaTrayWithoutWatcher, FallsBackToAStatusIconWithoutReadingPastTheIconSearchPath) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  PrivateSessionBus bus({.minimal = true});  // nothing owns org.kde.StatusNotifierWatcher
  ASSERT_FALSE(bus.address().empty()) << "no private session bus";
  ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ScopedEnv no_accessibility("NO_AT_BRIDGE", "1");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK did not start on " << std::getenv("DISPLAY");

  TempDir dir;
  AyatanaTrayIcons trays("velmora-test");
  TrayIconSpec spec;
  spec.id = "main-tray";
  spec.tooltip = "Velmora";
  spec.icon_rgba.assign(16 * 16 * 4, 0xff);
  spec.icon_folder = dir / "icons";
  spec.menu.items = {TrayMenuItem::action("quit", "Quit")};
  ASSERT_TRUE(trays.create(std::move(spec)).has_value());

  // The fallback comes once the bus has said that no watcher is there.
  const int before = g_lists_handed_out.load();
  EXPECT_TRUE(run_loop_until([&] { return g_lists_handed_out.load() > before; },
                             velmora::testing::scaled(std::chrono::seconds(10))))
      << "the library never looked at the icon search path: no fallback to a status icon";
  // The status icon finds the picture in the icon's folder through the theme.
  GtkIconInfo* icon = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), "velmora-test-main-tray", 16,
                                                 static_cast<GtkIconLookupFlags>(0));
  ASSERT_NE(icon, nullptr) << "the icon theme does not find the tray's picture";
  EXPECT_EQ(std::string(gtk_icon_info_get_filename(icon)), (dir / "icons" / "velmora-test-main-tray.png").string());
  g_object_unref(icon);
}

}  // namespace
