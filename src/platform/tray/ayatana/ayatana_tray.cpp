#include "platform/tray/ayatana/ayatana_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <mutex>
#include <system_error>

#include "core/log.h"

namespace velmora::platform::ayatana {

struct AyatanaTrayIcons::Impl : std::enable_shared_from_this<AyatanaTrayIcons::Impl> {
  struct Icon {
    // Window thread only.
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(std::string_view)> on_menu_event;
  };

  std::string application_name;
  std::mutex mutex;  // guards the map itself; an icon's members belong to the window thread
  std::map<std::string, Icon, std::less<>> icons;

  Icon* find(std::string_view id) {
    std::lock_guard lock(mutex);
    auto it = icons.find(id);
    return it == icons.end() ? nullptr : &it->second;
  }

  // Window thread: puts a fresh GTK menu built from `menu` on the icon and drops the old one.
  void install_menu(const std::string& id, const TrayMenu& menu);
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

void on_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  auto impl = activation->impl.lock();
  if (!impl) return;
  std::function<void(std::string_view)> handler;
  if (auto* icon = impl->find(activation->tray_id)) handler = icon->on_menu_event;
  if (handler) handler(activation->item_id);
}

GtkWidget* build_menu(const std::shared_ptr<AyatanaTrayIcons::Impl>& impl, const std::string& tray_id,
                      const TrayMenu& model) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : model.items) {
    GtkWidget* widget = nullptr;
    if (item.kind == TrayMenuItem::Kind::Separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      if (item.enabled && !item.id.empty()) {
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new Activation{impl, tray_id, item.id},
                              [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                              static_cast<GConnectFlags>(0));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  return menu;
}

// Writes the picture as "<name>.png" in `folder`; false (logged) when it cannot.
bool write_icon(const std::vector<std::uint8_t>& rgba, const std::filesystem::path& folder, const std::string& name) {
  int side = 1;
  while (static_cast<std::size_t>(side) * side * 4 < rgba.size()) ++side;
  if (rgba.empty() || static_cast<std::size_t>(side) * side * 4 != rgba.size()) return false;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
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

}  // namespace

void AyatanaTrayIcons::Impl::install_menu(const std::string& id, const TrayMenu& menu) {
  auto* icon = find(id);
  if (!icon || !icon->indicator) return;
  GtkWidget* fresh = build_menu(shared_from_this(), id, menu);
  app_indicator_set_menu(icon->indicator, GTK_MENU(fresh));
  if (icon->menu) gtk_widget_destroy(icon->menu);
  icon->menu = fresh;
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
  AppIndicator* indicator =
      have_picture ? app_indicator_new_with_path(item_id.c_str(), item_id.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str())
                   : app_indicator_new(item_id.c_str(), "application-x-executable",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return std::unexpected(std::string("the status-area icon could not be made"));
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  {
    std::lock_guard lock(impl_->mutex);
    auto& icon = impl_->icons[spec.id];
    icon.indicator = indicator;
    icon.on_menu_event = std::move(spec.on_menu_event);
  }
  impl_->install_menu(spec.id, spec.menu);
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
    if (auto* icon = impl->find(id); icon && icon->indicator) app_indicator_set_title(icon->indicator, tooltip.c_str());
  });
  return {};
}

}  // namespace velmora::platform::ayatana
