// The gate for the shell's plug-in commands, names of the form "plugin:<plug-in>|<command>".
// They are not the program's own commands: the command guard never sees them. Instead
// the window capabilities decide (context/capabilities.h): a call passes only from a
// page of the host's own origin whose window label holds a grant for the full name.
#pragma once

#include <string>
#include <string_view>

#include "core/app_origin.h"
#include "commands/request.h"
#include "context/capabilities.h"

namespace velmora::commands {

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// True for names that begin with "plugin:".
bool is_plugin_command(std::string_view name);

// True when `request` comes from a page of `own_origin` and `permissions` grants
// `request.name` to `request.window`. No table (null) grants nothing.
bool plugin_command_allowed(const CommandRequest& request, const core::ServedOrigin& own_origin,
                            const context::AllowedCommandTable* permissions);

// "Command {command} not allowed in window {window}"
std::string plugin_not_allowed_text(std::string_view command, std::string_view window);

}  // namespace velmora::commands
