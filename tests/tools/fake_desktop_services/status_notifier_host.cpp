// The status-area host, service "status-notifier": owns org.kde.StatusNotifierWatcher,
// reads every item that registers (its properties and its exported menu) and prints them
// on standard output:
//   [tray] registered <object path>
//   [tray] item id=<Id> title=<Title> status=<Status> icon=<IconName>
//   [tray] menu: Start Recording | --- | Open Main Window | Settings | --- | Quit
//   [tray] title: <Title>        (when the item's title changes later)
// The menu line is printed again whenever the item's menu changes; a disabled line is
// written in square brackets, a separator as "---", hidden lines are left out. An item
// that registers again while it is registered stays the one item, as a desktop's watcher
// keeps it: "[tray] registered again <object path>", and nothing else changes.
// With the option --leave-first-registration the host answers the first item's call to
// register never, as a watcher that missed it: "[tray] left unanswered <object path>",
// and the item is not read.
// Standard input takes commands, one a line:
//   tray open           the user opens the menu: the host keeps the lines of the last
//                       menu it read as the open menu ("[tray] opened: <menu>"), also
//                       when the item's menu changes meanwhile, as a desktop's click
//                       carries the lines the user saw while a change is on its way;
//   tray click <label>  clicks the first line with that label of the open menu (which
//                       closes it), else of the last menu read, and prints
//                       "[tray] clicked '<label>' -> ok" (or the failure).
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fake_service.h"

namespace velmora::fake_desktop {
namespace {

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Calls to an item wait as long as a desktop's host does (the bus's default, 25 s): a
// program whose window thread is busy (making its windows on a loaded machine) answers
// late, not never.
constexpr gint kCallTimeout = -1;

struct MenuLine {
  gint32 id = 0;
  std::string label;
};

struct Item {
  std::string bus_name;
  std::string path;
  std::string menu_path;
  std::string last_menu;
  std::string title;
  std::vector<MenuLine> lines;
  bool open = false;  // the user has the menu open: `open_lines` are what it shows
  std::vector<MenuLine> open_lines;
};

GDBusConnection* bus = nullptr;
std::map<std::string, Item> items;  // by "<bus name><path>"
std::vector<std::string> registered;
bool leave_first_registration = false;
GDBusMethodInvocation* left_unanswered = nullptr;  // held, so the caller waits on

std::string string_property(GVariant* properties, const char* name) {
  GVariant* value = g_variant_lookup_value(properties, name, nullptr);
  if (!value) return "";
  std::string out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  return out;
}

// Walks one level of the layout (ia{sv}av): the root's children are the menu's lines.
void read_lines(GVariant* layout, std::string& text, std::vector<MenuLine>& lines) {
  GVariant* children = g_variant_get_child_value(layout, 2);
  gsize count = g_variant_n_children(children);
  for (gsize i = 0; i < count; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    gboolean visible = TRUE, enabled = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    g_variant_lookup(props, "enabled", "b", &enabled);
    std::string type = string_property(props, "type");
    std::string label = string_property(props, "label");
    if (visible) {
      if (!text.empty()) text += " | ";
      if (type == "separator") {
        text += "---";
      } else {
        text += enabled ? label : "[" + label + "]";
        lines.push_back({id, label});
      }
    }
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
}

// The reply to a call made with the item's key as `data` (which it frees into `key`);
// nullptr, said as "[tray] <what> unreadable: <error>", when the call failed.
GVariant* finish_call(GObject* source, GAsyncResult* result, gpointer data, std::string& key, const char* what) {
  key = static_cast<char*>(data);
  g_free(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    say(std::string("[tray] ") + what + " unreadable: " + (error ? error->message : "unknown"));
    g_clear_error(&error);
  }
  return reply;
}

void on_layout(GObject* source, GAsyncResult* result, gpointer data) {
  std::string key;
  GVariant* reply = finish_call(source, result, data, key, "menu");
  if (!reply) return;
  auto it = items.find(key);
  if (it != items.end()) {
    GVariant* layout = g_variant_get_child_value(reply, 1);
    std::string text;
    std::vector<MenuLine> lines;
    read_lines(layout, text, lines);
    g_variant_unref(layout);
    it->second.lines = std::move(lines);
    if (text != it->second.last_menu) {
      it->second.last_menu = text;
      say("[tray] menu: " + text);
    }
  }
  g_variant_unref(reply);
}

void read_menu(const std::string& key) {
  const Item& item = items.at(key);
  if (item.menu_path.empty()) return;
  g_dbus_connection_call(bus, item.bus_name.c_str(), item.menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                         G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, on_layout,
                         g_strdup(key.c_str()));
}

void on_menu_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     gpointer data) {
  read_menu(static_cast<const char*>(data));
}

void on_title(GObject* source, GAsyncResult* result, gpointer data) {
  std::string key;
  GVariant* reply = finish_call(source, result, data, key, "title");
  if (!reply) return;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string title = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ? g_variant_get_string(boxed, nullptr) : "";
  g_variant_unref(boxed);
  g_variant_unref(reply);
  auto it = items.find(key);
  if (it != items.end() && title != it->second.title) {
    it->second.title = title;
    say("[tray] title: " + title);
  }
}

// The item says its title changed: the host reads it again, as a desktop does for its
// tooltip.
void on_new_title(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
  auto it = items.find(static_cast<const char*>(data));
  if (it == items.end()) return;
  g_dbus_connection_call(bus, it->second.bus_name.c_str(), it->second.path.c_str(), "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, on_title, g_strdup(it->first.c_str()));
}

void on_item_properties(GObject* source, GAsyncResult* result, gpointer data) {
  std::string key;
  GVariant* reply = finish_call(source, result, data, key, "item");
  if (!reply) return;
  GVariant* properties = g_variant_get_child_value(reply, 0);
  Item& item = items.at(key);
  item.menu_path = string_property(properties, "Menu");
  item.title = string_property(properties, "Title");
  say("[tray] item id=" + string_property(properties, "Id") + " title=" + item.title +
      " status=" + string_property(properties, "Status") + " icon=" + string_property(properties, "IconName"));
  g_variant_unref(properties);
  g_variant_unref(reply);
  g_dbus_connection_signal_subscribe(bus, item.bus_name.c_str(), "org.kde.StatusNotifierItem", "NewTitle",
                                     item.path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_new_title,
                                     g_strdup(key.c_str()), g_free);
  if (item.menu_path.empty()) return;
  for (const char* signal : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
    g_dbus_connection_signal_subscribe(bus, item.bus_name.c_str(), "com.canonical.dbusmenu", signal,
                                       item.menu_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_menu_changed,
                                       g_strdup(key.c_str()), g_free);
  }
  read_menu(key);
}

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // An item names itself by object path (then its bus name is the caller) or by bus name.
  Item item;
  if (service[0] == '/') {
    item.bus_name = sender;
    item.path = service;
  } else {
    item.bus_name = service;
    item.path = "/StatusNotifierItem";
  }
  std::string key = item.bus_name + item.path;
  if (leave_first_registration) {
    leave_first_registration = false;
    left_unanswered = invocation;
    say("[tray] left unanswered " + item.path);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (items.contains(key)) {
    say("[tray] registered again " + item.path);
    return;
  }
  say("[tray] registered " + item.path);
  registered.push_back(key);
  items[key] = item;
  g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierItemRegistered", g_variant_new("(s)", key.c_str()), nullptr);
  g_dbus_connection_call(bus, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeout, nullptr, on_item_properties, g_strdup(key.c_str()));
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& key : registered) g_variant_builder_add(&list, "s", key.c_str());
  return g_variant_builder_end(&list);
}

// Runs one command line.
void run_command(const std::string& line) {
  if (line == "tray open") {
    for (const auto& key : registered) {
      Item& item = items.at(key);
      item.open = true;
      item.open_lines = item.lines;
      say("[tray] opened: " + item.last_menu);
    }
    return;
  }
  const std::string prefix = "tray click ";
  if (!line.starts_with(prefix)) {
    say("[tray] unknown command: " + line);
    return;
  }
  std::string label = line.substr(prefix.size());
  for (const auto& key : registered) {
    Item& item = items.at(key);
    std::vector<MenuLine> shown = item.open ? item.open_lines : item.lines;
    item.open = false;
    for (const auto& menu_line : shown) {
      if (menu_line.label != label) continue;
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, item.bus_name.c_str(), item.menu_path.c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", menu_line.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          kCallTimeout, nullptr, &error);
      if (reply) {
        g_variant_unref(reply);
        say("[tray] clicked '" + label + "' -> ok");
      } else {
        say("[tray] clicked '" + label + "' -> " + (error ? error->message : "failed"));
        g_clear_error(&error);
      }
      return;
    }
  }
  say("[tray] no menu line '" + label + "'");
}

std::string pending_input;

gboolean on_input(gint fd, GIOCondition, gpointer) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return G_SOURCE_REMOVE;  // no more commands; the host keeps serving
  pending_input.append(buffer, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = pending_input.find('\n')) != std::string::npos) {
    std::string line = pending_input.substr(0, end);
    pending_input.erase(0, end + 1);
    if (!line.empty()) run_command(line);
  }
  return G_SOURCE_CONTINUE;
}

bool start(GDBusConnection* connection, const std::vector<std::string>& options, std::string& error) {
  for (const auto& option : options) {
    if (option != "--leave-first-registration") {
      error = "unknown option " + option;
      return false;
    }
    leave_first_registration = true;
  }
  bus = connection;
  GError* failure = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &failure);
  static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
  guint registered_object = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                                               node->interfaces[0], &vtable, nullptr, nullptr, &failure);
  g_dbus_node_info_unref(node);
  if (registered_object == 0) {
    error = failure ? failure->message : "the watcher object could not be exported";
    g_clear_error(&failure);
    return false;
  }
  if (!own_bus_name(connection, "org.kde.StatusNotifierWatcher", error)) return false;
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_input, nullptr);
  return true;
}

}  // namespace

const FakeServiceRegistration kStatusNotifierRegistration({"status-notifier", start});

}  // namespace velmora::fake_desktop
