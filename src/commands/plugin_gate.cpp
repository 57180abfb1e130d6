/*
 * Decides whether a plug-in call may run: the prefix picks out such names, origin and grant must
 * both agree, and a refusal is worded with the command and window.
 */
#include "commands/plugin_gate.h"

#include <fmt/format.h>

#include "commands/guard.h"

namespace velmora::commands {

bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginCommandPrefix); }

bool plugin_command_allowed(const CommandRequest& request, const core::ServedOrigin& own_origin,
                            const context::AllowedCommandTable* permissions) {
  // The null test stands first because the last operand dereferences the table.
  return permissions != nullptr && page_is_own_origin(request, own_origin) &&
         permissions->allows(request.name, request.window);
}

std::string plugin_not_allowed_text(std::string_view command, std::string_view window) {
  return fmt::format("Command {} not allowed in window {}", command, window);
}

}  // namespace velmora::commands
