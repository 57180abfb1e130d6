// The shell's plug-in commands ("plugin:<plug-in>|<command>") that the pages call, the
// same in every host. They pass the plug-in gate of the command entry (window
// capabilities) instead of the command guard.
//
// Commands and their arguments (camelCase keys of the page's argument object):
//   plugin:event|listen      {event}                    -> a listener id (number)
//   plugin:event|unlisten    {event, eventId}           -> null
//   plugin:event|emit        {event, payload?}          -> null   every window, back-end listeners
//   plugin:event|emit_to     {target, event, payload?}  -> null   the window labelled `target`
//   plugin:app|version | name | identifier | shell_version  {} -> text
//   plugin:path|resolve_directory {directory}           -> text   "data", "log" or "resource"
//   plugin:store|load        {store}                    -> null   opens (reads) the store file
//   plugin:store|get         {store, key}               -> the value, or null when absent
//   plugin:store|set         {store, key, value}        -> null   memory only until save
//   plugin:store|has         {store, key}               -> boolean
//   plugin:store|delete      {store, key}               -> boolean (whether the key was there)
//   plugin:store|keys        {store}                    -> list of texts, in document order
//   plugin:store|save        {store}                    -> null   writes the whole file
//   plugin:store|reload      {store}                    -> null   drops unsaved changes
//   plugin:window|start_dragging, internal_toggle_maximize  {} -> null, for the calling window
// Events: the page receives every event addressed to its window (once its window may
// listen at all) and filters by name itself, so listen and unlisten only answer.
// Event names must hold only letters, digits, '-', '/', ':' and '_'.
// `store` is one plain file name in the data folder (platform/store/store.h).
// Store commands run on the blocking pool (they may read or write a file); the others
// answer on the host's dispatch thread.
#pragma once

#include <memory>

#include "commands/table.h"
#include "context/app_context.h"
#include "platform/windows/window_layer.h"

namespace velmora::app::plugins {

struct PluginServices {
  std::shared_ptr<const context::AppContext> context;
  std::shared_ptr<platform::WindowLayer> windows;
};

void register_event_commands(commands::CommandTable& table);
void register_app_commands(commands::CommandTable& table, std::shared_ptr<const context::AppContext> context);
void register_path_commands(commands::CommandTable& table);
void register_store_commands(commands::CommandTable& table);
void register_window_commands(commands::CommandTable& table, std::shared_ptr<platform::WindowLayer> windows);

// All of the above.
void register_plugin_commands(commands::CommandTable& table, const PluginServices& services);

}  // namespace velmora::app::plugins
