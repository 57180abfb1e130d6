// Window capabilities and the resolved table of shell commands each window may call.
//
// Shell and plug-in commands are named "plugin:<plug-in>|<command>". A capability
// grants permission identifiers to window-label patterns; the identifiers resolve
// through the permission catalogue (every plug-in's commands and default set) into the
// `AllowedCommandTable`, which the command entry consults for every "plugin:" call.
// The program's own commands are not in it: the command guard decides those.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::context {

struct WindowCapability {
  std::string identifier;
  std::string description;              // for people only
  std::vector<std::string> windows;     // window-label patterns ('*' and '?' are wildcards)
  std::vector<std::string> permissions; // permission identifiers, in order
  bool local = true;                    // grants only for pages of the program's own origin
};

// The four built-in capabilities, in order: "main", "recording-prompt",
// "stop-recording-prompt", "recorder-widget".
std::vector<WindowCapability> builtin_capabilities();

// The permissions of one plug-in of the shell (or of a part of the shell's core).
// Identifiers: "<prefix>:default" (the default set) and "<prefix>:allow-<command>"
// (one command, "_" written "-"), e.g. "core:window:allow-start-dragging".
struct PluginPermissions {
  std::string prefix;                     // "core:window", "store"
  std::string plugin;                     // command namespace: "plugin:<plugin>|..."
  std::vector<std::string> commands;      // every command the plug-in has
  std::vector<std::string> default_set;   // the commands of "<prefix>:default"
};

// The complete permission sets: the shell's core (app, event, image, menu, path,
// resources, tray, webview, window) and the plug-ins autostart, dialog, notification
// and store.
const std::vector<PluginPermissions>& permission_catalogue();

// The full command names ("plugin:store|get") that `identifier` grants, or nothing when
// no plug-in knows the identifier.
std::optional<std::vector<std::string>> resolve_permission(const std::vector<PluginPermissions>& catalogue,
                                                           std::string_view identifier);

// True for a usable window-label pattern: label characters (letters, digits, '-', '/',
// ':', '_') and the wildcards '*' and '?', not empty.
bool is_valid_window_pattern(std::string_view pattern);
// Glob match: '*' any run of characters, '?' one character, anything else itself.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

struct CommandGrant {
  bool local = true;                  // pages of the program's own origin only
  std::vector<std::string> windows;   // window-label patterns
  std::vector<std::string> webviews;  // webview-label patterns (none here)
};

// Command name -> grants, ordered by name. Built once from the capabilities; read-only
// afterwards and safe to read from any thread.
class AllowedCommandTable {
 public:
  using Entries = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

  // One grant per (capability, permission) that names the command. Fails with a text
  // naming the first unknown permission identifier or invalid window pattern.
  static std::expected<AllowedCommandTable, std::string> resolve(const std::vector<WindowCapability>& capabilities,
                                                                 const std::vector<PluginPermissions>& catalogue);

  // True when a grant of `command` matches `window`. The caller has already checked
  // that the page is of the program's own origin (every grant here is local).
  bool allows(std::string_view command, std::string_view window) const;
  const Entries& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  Entries entries_;
};

}  // namespace velmora::context
