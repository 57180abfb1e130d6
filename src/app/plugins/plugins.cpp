/*
 * Fills one command table from five registration functions, handing the context and the window
 * layer to the two that take them.
 */
#include "app/plugins/plugins.h"

namespace velmora::app::plugins {

void register_plugin_commands(commands::CommandTable& table, const PluginServices& services) {
  register_event_commands(table);
  register_app_commands(table, services.context);
  register_path_commands(table);
  register_store_commands(table);
  register_window_commands(table, services.windows);
}

}  // namespace velmora::app::plugins
