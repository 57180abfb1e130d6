// The desktop notification service, org.freedesktop.Notifications: answers
// GetCapabilities ("body", plus "body-markup" unless --no-markup) and
// GetServerInformation, and writes each accepted Notify call to the --log file as one
// JSON line: {"app_name", "replaces_id", "app_icon", "summary", "body", "actions",
// "hints" (each value in GVariant text form), "expire_timeout"}. With --refuse every
// Notify call fails with the D-Bus error org.freedesktop.DBus.Error.AccessDenied
// ("Notifications are refused") and nothing is written.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service.h"

namespace velmora::fake_desktop {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
  </interface>
</node>)";

struct Service {
  bool markup = true;
  bool refuse = false;
  std::string log_path;
  guint32 next_id = 1;
};

void write_line(const Service& service, const nlohmann::ordered_json& line) {
  if (service.log_path.empty()) return;
  if (FILE* file = std::fopen(service.log_path.c_str(), "a")) {
    std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

void notify(Service& service, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (service.refuse) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Notifications are refused");
    return;
  }
  const gchar *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces_id = 0;
  gint32 expire_timeout = 0;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                &hints, &expire_timeout);
  nlohmann::ordered_json line;
  line["app_name"] = app_name;
  line["replaces_id"] = replaces_id;
  line["app_icon"] = app_icon;
  line["summary"] = summary;
  line["body"] = body;
  line["actions"] = nlohmann::ordered_json::array();
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) line["actions"].push_back(action);
  line["hints"] = nlohmann::ordered_json::object();
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    gchar* printed = g_variant_print(value, TRUE);
    line["hints"][key] = printed;
    g_free(printed);
    g_variant_unref(value);
  }
  line["expire_timeout"] = expire_timeout;
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  write_line(service, line);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", service.next_id++));
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto& service = *static_cast<Service*>(data);
  std::string name = method;
  if (name == "Notify") {
    notify(service, parameters, invocation);
  } else if (name == "GetCapabilities") {
    GVariantBuilder capabilities;
    g_variant_builder_init(&capabilities, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&capabilities, "s", "body");
    if (service.markup) g_variant_builder_add(&capabilities, "s", "body-markup");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "fake-notifications", "Velmora tests", "1.0", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kVtable = {on_method, nullptr, nullptr, {}};

bool start(GDBusConnection* connection, const std::vector<std::string>& options, std::string& error) {
  auto* service = new Service();  // lives as long as the program
  for (const auto& option : options) {
    if (option == "--no-markup") {
      service->markup = false;
    } else if (option == "--refuse") {
      service->refuse = true;
    } else if (option.starts_with("--log=")) {
      service->log_path = option.substr(6);
    } else {
      error = "unknown option " + option;
      return false;
    }
  }
  GError* failure = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &failure);
  if (!node) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  guint id = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                               &kVtable, service, nullptr, &failure);
  g_dbus_node_info_unref(node);
  if (id == 0) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  return own_bus_name(connection, "org.freedesktop.Notifications", error);
}

const FakeServiceRegistration kRegistration({"notifications", start});

}  // namespace
}  // namespace velmora::fake_desktop
