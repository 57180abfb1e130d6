#include "app/plugins/plugins.h"

namespace velmora::app::plugins {

void register_app_commands(commands::CommandTable& table, std::shared_ptr<const context::AppContext> context) {
  table.immediate("plugin:app|version", [context] { return context->configuration.version; });
  table.immediate("plugin:app|name", [context] { return context->configuration.product_name; });
  table.immediate("plugin:app|identifier", [context] { return context->configuration.identifier; });
  // The shell is part of the program: its version is the program's.
  table.immediate("plugin:app|shell_version", [context] { return context->configuration.version; });
}

}  // namespace velmora::app::plugins
