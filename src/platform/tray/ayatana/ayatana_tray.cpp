#include "platform/tray/ayatana/ayatana_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/paths.h"

namespace velmora::platform::ayatana {

struct AyatanaTrayIcons::Impl : std::enable_shared_from_this<AyatanaTrayIcons::Impl> {
  // One line of the shown menu: its widget and what it shows.
  struct Line {
    std::string key;  // which line of the next menu is this one (see line_keys)
    TrayMenuItem item;
    GtkWidget* widget = nullptr;
  };
  struct Icon {
    // Window thread only.
    AppIndicator* indicator = nullptr;
    // What the indicator is made of, kept to make it again (see check_taken_up).
    std::string item_id;
    std::string icon_folder;  // empty: the stock icon
    std::string title;
    // The indicator reached the desktop's watcher: once it has, it is never made again.
    bool connected = false;
    int remakes = 0;
    guint take_up_check = 0;  // a pending check that the watcher took the indicator up
    // The icon's one menu, held for the icon's life and changed in place.
    GtkWidget* menu = nullptr;
    std::vector<Line> lines;
    std::function<void(std::string_view)> on_menu_event;
  };

  std::string application_name;
  std::mutex mutex;  // guards the map itself; an icon's members belong to the window thread
  std::map<std::string, Icon, std::less<>> icons;

  // Window thread only: whether the desktop's StatusNotifier watcher is on the session
  // bus, as a watch of its name of our own says.
  guint watcher_watch = 0;
  bool watcher_present = false;
  bool told_of_remake = false;

  ~Impl() {
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    for (auto& [id, icon] : icons) {
      if (icon.take_up_check != 0) g_source_remove(icon.take_up_check);
    }
  }

  Icon* find(std::string_view id) {
    std::lock_guard lock(mutex);
    auto it = icons.find(id);
    return it == icons.end() ? nullptr : &it->second;
  }

  // Window thread: makes the icon's menu show `menu`, changing only the lines that differ.
  void install_menu(const std::string& id, const TrayMenu& menu);
  void change_lines(const std::string& id, Icon& icon, const TrayMenu& menu);
  // Window thread: makes the icon's indicator from what the icon holds and hands it the
  // icon's one menu; false when the library made none.
  bool make_indicator(const std::string& id, Icon& icon);
  void watch_for_the_watcher();
  void arm_take_up_check(const std::string& id, Icon& icon);
  void check_taken_up(const std::string& id);
};

namespace {

using Work = std::function<void()>;

void post_to_window_thread(Work work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

struct Activation {
  std::weak_ptr<AyatanaTrayIcons::Impl> impl;
  std::string tray_id;
  std::string item_id;
};

void on_activate(GtkMenuItem* widget, gpointer data) {
  // The desktop's click reaches the widget through the exported menu even when the line
  // is disabled; a disabled line does nothing.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(widget))) return;
  auto* activation = static_cast<Activation*>(data);
  auto impl = activation->impl.lock();
  if (!impl) return;
  std::function<void(std::string_view)> handler;
  if (auto* icon = impl->find(activation->tray_id)) handler = icon->on_menu_event;
  if (handler) handler(activation->item_id);
}

GtkWidget* make_widget(const std::shared_ptr<AyatanaTrayIcons::Impl>& impl, const std::string& tray_id,
                       const TrayMenuItem& item) {
  GtkWidget* widget = nullptr;
  if (item.kind == TrayMenuItem::Kind::Separator) {
    widget = gtk_separator_menu_item_new();
  } else {
    widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    if (!item.id.empty()) {
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(on_activate), new Activation{impl, tray_id, item.id},
          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, static_cast<GConnectFlags>(0));
    }
  }
  gtk_widget_show(widget);
  return widget;
}

// What makes a line of one menu the same line in the next: its id, or for a line
// without one its kind and text; the n-th line of a menu with the same of these is
// told apart by its count.
std::vector<std::string> line_keys(const TrayMenu& menu) {
  std::vector<std::string> keys;
  std::map<std::string, int> seen;
  for (const auto& item : menu.items) {
    std::string key = item.kind == TrayMenuItem::Kind::Separator ? std::string("---")
                      : item.id.empty()                          ? "text " + item.label
                                                                 : "id " + item.id;
    key += "#" + std::to_string(seen[key]++);
    keys.push_back(std::move(key));
  }
  return keys;
}

// For each line of `next`, the index of the line of `shown` that stays as that line, or
// -1 for a new one: the longest run of keys the two menus share in order, so that what
// stays never changes places.
std::vector<int> lines_kept(const std::vector<std::string>& shown, const std::vector<std::string>& next) {
  const std::size_t n = shown.size(), m = next.size();
  std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      common[i][j] = shown[i] == next[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<int> kept(m, -1);
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (shown[i] == next[j]) {
      kept[j++] = static_cast<int>(i++);
    } else if (common[i + 1][j] >= common[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return kept;
}

// Writes the picture as "<name>.png" in `folder`; false (logged) when it cannot.
bool write_icon(const std::vector<std::uint8_t>& rgba, const std::filesystem::path& folder, const std::string& name) {
  int side = 1;
  while (static_cast<std::size_t>(side) * side * 4 < rgba.size()) ++side;
  if (rgba.empty() || static_cast<std::size_t>(side) * side * 4 != rgba.size()) return false;
  (void)core::create_private_folders(folder);
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* picture = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
  g_bytes_unref(bytes);
  GError* error = nullptr;
  auto file = (folder / (name + ".png")).string();
  bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr);
  g_object_unref(picture);
  if (!saved) {
    VL_WARN("app_lib::tray", "Could not write the tray icon {}: {}", file, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  return saved;
}

// Puts `folder` on the default icon theme's search path unless it is there already.
// Without a StatusNotifier watcher on the bus the library falls back to a GtkStatusIcon
// and looks for the indicator's icon folder in that search path; when the folder is
// missing, its look-up runs on past the end of the list (reading whatever lies behind
// it, until it meets a word that is not zero or memory that is not mapped) before it
// adds the folder. Found in the list, the look-up stops at it.
void ensure_icon_search_path(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr) return;  // no display: no status icon either
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(path[i], folder.c_str()) == 0;
  g_strfreev(path);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// How long an indicator may take to reach a watcher that is there, and how often it is
// made again when it does not.
constexpr guint kTakeUpSeconds = 3;
constexpr int kMostRemakes = 3;

struct IconRef {
  std::weak_ptr<AyatanaTrayIcons::Impl> impl;
  std::string tray_id;
  AppIndicator* indicator = nullptr;  // which indicator of the icon said it
};

void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer data) {
  auto* ref = static_cast<IconRef*>(data);
  auto impl = ref->impl.lock();
  if (!impl) return;
  auto* icon = impl->find(ref->tray_id);
  if (!icon || icon->indicator != indicator) return;
  if (connected) {
    icon->connected = true;
    if (icon->take_up_check != 0) {
      g_source_remove(icon->take_up_check);
      icon->take_up_check = 0;
    }
  }
}

}  // namespace

bool AyatanaTrayIcons::Impl::make_indicator(const std::string& id, Icon& icon) {
  AppIndicator* indicator =
      icon.icon_folder.empty()
          ? app_indicator_new(icon.item_id.c_str(), "application-x-executable",
                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
          : app_indicator_new_with_path(icon.item_id.c_str(), icon.item_id.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon.icon_folder.c_str());
  if (!indicator) return false;
  g_signal_connect_data(
      indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
      new IconRef{weak_from_this(), id, indicator},
      [](gpointer data, GClosure*) { delete static_cast<IconRef*>(data); }, static_cast<GConnectFlags>(0));
  app_indicator_set_title(indicator, icon.title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  icon.indicator = indicator;
  // The only menu the indicator is ever given: it exports it and registers the icon.
  app_indicator_set_menu(indicator, GTK_MENU(icon.menu));
  return true;
}

// The library finds the watcher with a watch of its name and, apart from it, asks for the
// session bus; when the watch reports the watcher before the bus has come back (the
// process's bus connection still on its way, on a busy machine), the indicator is left
// without a proxy to the watcher and never registers, and the desktop shows no icon
// though its watcher is there. Nothing in the library tries again, so the form watches
// the watcher itself and makes an indicator again that has not reached it in time.
void AyatanaTrayIcons::Impl::watch_for_the_watcher() {
  if (watcher_watch != 0) return;
  watcher_watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock();
        if (!impl) return;
        impl->watcher_present = true;
        std::vector<std::string> ids;
        {
          std::lock_guard lock(impl->mutex);
          for (const auto& [id, icon] : impl->icons) ids.push_back(id);
        }
        for (const auto& id : ids) {
          if (auto* icon = impl->find(id)) impl->arm_take_up_check(id, *icon);
        }
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock();
        if (!impl) return;
        // Without a watcher the library shows a status icon of its own; the watcher's
        // return is the library's to follow.
        impl->watcher_present = false;
        std::lock_guard lock(impl->mutex);
        for (auto& [id, icon] : impl->icons) {
          if (icon.take_up_check != 0) g_source_remove(icon.take_up_check);
          icon.take_up_check = 0;
        }
      },
      new std::weak_ptr<Impl>(weak_from_this()), [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
}

void AyatanaTrayIcons::Impl::arm_take_up_check(const std::string& id, Icon& icon) {
  if (!watcher_present || icon.connected || !icon.indicator || icon.take_up_check != 0) return;
  auto* ref = new IconRef{weak_from_this(), id, icon.indicator};
  // Below the bus's own priority: a registration answered while the loop was busy is
  // taken in before the check looks at it.
  icon.take_up_check = g_timeout_add_seconds_full(
      G_PRIORITY_LOW, kTakeUpSeconds,
      [](gpointer data) -> gboolean {
        auto* ref = static_cast<IconRef*>(data);
        if (auto impl = ref->impl.lock()) {
          auto* icon = impl->find(ref->tray_id);
          if (icon && icon->indicator == ref->indicator) {
            icon->take_up_check = 0;
            impl->check_taken_up(ref->tray_id);
          }
        }
        return G_SOURCE_REMOVE;
      },
      ref, [](gpointer data) { delete static_cast<IconRef*>(data); });
}

void AyatanaTrayIcons::Impl::check_taken_up(const std::string& id) {
  auto* icon = find(id);
  if (!icon || icon->connected || !watcher_present || !icon->indicator) return;
  if (icon->remakes >= kMostRemakes) {
    VL_WARN("app_lib::tray", "The status area did not take up the tray icon {} after {} tries", icon->item_id,
            icon->remakes + 1);
    return;
  }
  if (!told_of_remake) {
    VL_WARN("app_lib::tray", "Tray icon was not taken up by the status area; trying again");
    told_of_remake = true;
  }
  ++icon->remakes;
  // The old indicator goes first: its item on the bus has the path the new one takes.
  AppIndicator* old = icon->indicator;
  icon->indicator = nullptr;
  g_object_run_dispose(G_OBJECT(old));
  g_object_unref(old);
  if (!make_indicator(id, *icon)) {
    VL_WARN("app_lib::tray", "The status-area icon {} could not be made again", icon->item_id);
    return;
  }
  arm_take_up_check(id, *icon);
}

void AyatanaTrayIcons::Impl::install_menu(const std::string& id, const TrayMenu& menu) {
  auto* icon = find(id);
  if (!icon || !icon->indicator) return;
  change_lines(id, *icon, menu);
}

// The menu is exported line by line (libdbusmenu follows the GTK menu), each line under
// a number of its own on the bus, and a desktop's click names the line by that number.
// The lines the next menu keeps stay as they are, with their numbers, so a click sent
// while the menu changes still reaches its line. A whole new menu would number every
// line anew (the click then finds no line, or lands on a menu already dropped), and the
// library would register the icon with the desktop's watcher once more for it.
void AyatanaTrayIcons::Impl::change_lines(const std::string& id, Icon& icon, const TrayMenu& menu) {
  std::vector<std::string> shown_keys;
  for (const auto& line : icon.lines) shown_keys.push_back(line.key);
  std::vector<std::string> keys = line_keys(menu);
  std::vector<int> kept = lines_kept(shown_keys, keys);
  std::vector<bool> stays(icon.lines.size(), false);
  for (int from : kept) {
    if (from >= 0) stays[static_cast<std::size_t>(from)] = true;
  }
  for (std::size_t i = 0; i < icon.lines.size(); ++i) {
    if (!stays[i]) gtk_widget_destroy(icon.lines[i].widget);
  }
  std::vector<Line> lines;
  for (std::size_t j = 0; j < menu.items.size(); ++j) {
    const TrayMenuItem& item = menu.items[j];
    if (kept[j] < 0) {
      Line line{keys[j], item, make_widget(shared_from_this(), id, item)};
      gtk_menu_shell_insert(GTK_MENU_SHELL(icon.menu), line.widget, static_cast<gint>(j));
      lines.push_back(std::move(line));
      continue;
    }
    Line line = std::move(icon.lines[static_cast<std::size_t>(kept[j])]);
    if (item.kind == TrayMenuItem::Kind::Action) {
      if (item.label != line.item.label) gtk_menu_item_set_label(GTK_MENU_ITEM(line.widget), item.label.c_str());
      if (item.enabled != line.item.enabled) gtk_widget_set_sensitive(line.widget, item.enabled ? TRUE : FALSE);
    }
    line.item = item;
    lines.push_back(std::move(line));
  }
  icon.lines = std::move(lines);
}

AyatanaTrayIcons::AyatanaTrayIcons(std::string application_name) : impl_(std::make_shared<Impl>()) {
  impl_->application_name = std::move(application_name);
}

// Icons live as long as the process (the desktop drops them with its bus connection).
AyatanaTrayIcons::~AyatanaTrayIcons() = default;

std::expected<void, std::string> AyatanaTrayIcons::create(TrayIconSpec spec) {
  if (spec.id.empty()) return std::unexpected(std::string("a tray needs an id"));
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->icons.contains(spec.id)) return std::unexpected("a tray with id " + spec.id + " already exists");
  }
  std::string item_id = impl_->application_name.empty() ? spec.id : impl_->application_name + "-" + spec.id;
  bool have_picture = write_icon(spec.icon_rgba, spec.icon_folder, item_id);
  auto folder = spec.icon_folder.string();
  if (have_picture) ensure_icon_search_path(folder);
  impl_->watch_for_the_watcher();
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);  // the icon's, for its life; each indicator takes a reference of its own
  Impl::Icon* icon = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    icon = &impl_->icons[spec.id];
    icon->item_id = item_id;
    icon->icon_folder = have_picture ? folder : std::string();
    icon->title = spec.tooltip;
    icon->menu = menu;
    icon->on_menu_event = std::move(spec.on_menu_event);
  }
  impl_->change_lines(spec.id, *icon, spec.menu);
  if (!impl_->make_indicator(spec.id, *icon)) {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->icons.erase(spec.id);
    }
    g_object_unref(menu);
    return std::unexpected(std::string("the status-area icon could not be made"));
  }
  impl_->arm_take_up_check(spec.id, *icon);
  return {};
}

bool AyatanaTrayIcons::exists(std::string_view id) {
  std::lock_guard lock(impl_->mutex);
  return impl_->icons.contains(id);
}

std::expected<void, std::string> AyatanaTrayIcons::set_menu(std::string_view id, TrayMenu menu) {
  if (!exists(id)) return std::unexpected("no tray with id " + std::string(id));
  post_to_window_thread([impl = impl_, id = std::string(id), menu = std::move(menu)] { impl->install_menu(id, menu); });
  return {};
}

std::expected<void, std::string> AyatanaTrayIcons::set_tooltip(std::string_view id, std::string tooltip) {
  if (!exists(id)) return std::unexpected("no tray with id " + std::string(id));
  post_to_window_thread([impl = impl_, id = std::string(id), tooltip = std::move(tooltip)] {
    auto* icon = impl->find(id);
    if (!icon) return;
    icon->title = tooltip;
    if (icon->indicator) app_indicator_set_title(icon->indicator, icon->title.c_str());
  });
  return {};
}

}  // namespace velmora::platform::ayatana
