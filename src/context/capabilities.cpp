/*
 * Builds the table that says which window may call which shell command, and answers queries
 * against it. AllowedCommandTable::resolve takes capabilities such as those from
 * builtin_capabilities, checks their window patterns, and expands each permission through
 * resolve_permission into full command names, storing one grant per name. Afterwards allows finds
 * a command's grants and glob-matches the window label against their patterns.
 */
#include "context/capabilities.h"

#include <algorithm>

#include <fmt/format.h>

namespace velmora::context {
namespace {

const char* const kSmallWindowPermissions[] = {
    "core:event:allow-listen",
    "core:event:allow-unlisten",
    "core:window:allow-start-dragging",
};

// The label serves as both the identifier and the sole window pattern. The built-in labels hold no
// wildcard, so each capability covers exactly one label.
WindowCapability small_window(std::string label, std::string description) {
  WindowCapability capability;
  capability.identifier = label;
  capability.description = std::move(description);
  // `label` is moved here, so the copy into `identifier` has to come earlier.
  capability.windows = {std::move(label)};
  capability.permissions.assign(std::begin(kSmallWindowPermissions), std::end(kSmallWindowPermissions));
  return capability;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

// Commands are converted towards the identifier's spelling, because "-" could not be turned back
// reliably if a command name held one itself.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::vector<std::string> full_names(const PluginPermissions& plugin, const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  out.reserve(commands.size());
  for (const auto& command : commands) out.push_back(fmt::format("plugin:{}|{}", plugin.plugin, command));
  return out;
}

}  // namespace

std::vector<WindowCapability> builtin_capabilities() {
  std::vector<WindowCapability> capabilities;
  capabilities.push_back(WindowCapability{
      .identifier = "main",
      .description = "Main window capability: events, window, store, notifications",
      .windows = {"main"},
      .permissions = {"core:path:default", "core:event:default", "core:window:default",
                      "core:window:allow-start-dragging", "core:app:default", "core:resources:default",
                      "core:menu:default", "core:tray:default", "store:default", "notification:default",
                      "notification:allow-is-permission-granted"},
  });
  capabilities.push_back(small_window("recording-prompt", "Recording prompt: receive events and drag its own window"));
  capabilities.push_back(small_window("stop-recording-prompt", "Stop prompt: receive events and drag its own window"));
  capabilities.push_back(small_window("recorder-widget", "Recorder widget: receive events and drag its own window"));
  return capabilities;
}

std::optional<std::vector<std::string>> resolve_permission(const std::vector<PluginPermissions>& catalogue,
                                                           std::string_view identifier) {
  for (const auto& plugin : catalogue) {
    // The prefix must be followed by ":", so "store" does not claim an identifier like
    // "storage:default" or "stores:default". The length test comes first to keep the index in
    // range.
    if (!identifier.starts_with(plugin.prefix) || identifier.size() <= plugin.prefix.size() ||
        identifier[plugin.prefix.size()] != ':') {
      continue;
    }
    std::string_view rest = identifier.substr(plugin.prefix.size() + 1);
    if (rest == "default") return full_names(plugin, plugin.default_set);
    if (!rest.starts_with("allow-")) continue;
    rest.remove_prefix(6);
    for (const auto& command : plugin.commands) {
      // For example, "store:allow-get" leaves "allow-get" after the prefix, then "get", which
      // yields "plugin:store|get" if the plug-in lists that command. Without a match the search
      // goes on to later catalogue entries.
      if (kebab(command) == rest) return full_names(plugin, {command});
    }
  }
  return std::nullopt;
}

bool is_valid_window_pattern(std::string_view pattern) {
  if (pattern.empty()) return false;
  return std::all_of(pattern.begin(), pattern.end(), [](char c) { return is_label_char(c) || c == '*' || c == '?'; });
}

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one back-tracking point for the last '*'.
  std::size_t p = 0, l = 0;
  std::optional<std::size_t> star, star_label;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for no characters; its place and the current label position are kept
      // for a retry.
      star = p++;
      star_label = l;
    } else if (star) {
      // On a mismatch the last star takes one more character and matching resumes just after it.
      // With "rec*r" and "recorder", the "r" at 4 matches but the pattern then ends too early, so
      // the star grows until the final "r" at 7 matches. Earlier stars need no retry, as their
      // shortest match leaves the most label for the rest.
      p = *star + 1;
      l = ++*star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up, so whatever pattern remains after the stars would need characters that
  // are not there.
  return p == pattern.size();
}

std::expected<AllowedCommandTable, std::string> AllowedCommandTable::resolve(
    const std::vector<WindowCapability>& capabilities, const std::vector<PluginPermissions>& catalogue) {
  // Filled locally and returned only on full success, so a failure never hands out a partial
  // table.
  AllowedCommandTable table;
  for (const auto& capability : capabilities) {
    for (const auto& pattern : capability.windows) {
      if (!is_valid_window_pattern(pattern)) {
        return std::unexpected(
            fmt::format("invalid window label pattern {:?} in capability {:?}", pattern, capability.identifier));
      }
    }
    for (const auto& identifier : capability.permissions) {
      auto commands = resolve_permission(catalogue, identifier);
      if (!commands) {
        return std::unexpected(
            fmt::format("unknown permission {:?} in capability {:?}", identifier, capability.identifier));
      }
      for (auto& command : *commands) {
        // Grants accumulate: a command named by several capabilities, such as start-dragging in
        // all four built-in ones, keeps a separate grant for each.
        table.entries_[std::move(command)].push_back(
            CommandGrant{.local = capability.local, .windows = capability.windows, .webviews = {}});
      }
    }
  }
  return table;
}

bool AllowedCommandTable::allows(std::string_view command, std::string_view window) const {
  // A command without an entry is refused for every window.
  auto it = entries_.find(command);
  if (it == entries_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& grant) {
    return std::any_of(grant.windows.begin(), grant.windows.end(),
                       [&](const std::string& pattern) { return window_pattern_matches(pattern, window); });
  });
}

}  // namespace velmora::context
