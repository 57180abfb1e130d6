/*
 * Sends each incoming call through one of two checks, chosen by its name, and then to the command
 * table through a shared Dispatcher. A refused plug-in call is answered here and returns early,
 * while guard_command_origin answers its own refusals and reports them as handled. A false result
 * from either path therefore means that no row has this name and the reply is still unused.
 */
#include "commands/entry.h"

#include <fmt/format.h>

#include "commands/guard.h"
#include "commands/plugin_gate.h"
#include "core/log.h"

namespace velmora::commands {

CommandEntry::CommandEntry(std::shared_ptr<const CommandTable> table, std::shared_ptr<core::AppHandle> app,
                           core::ServedOrigin own_origin,
                           std::shared_ptr<const context::AllowedCommandTable> plugin_permissions)
    : dispatcher_(std::move(table), std::move(app)),
      own_origin_(std::move(own_origin)),
      plugin_permissions_(std::move(plugin_permissions)) {}

void CommandEntry::handle(CommandRequest request) const {
  bool handled;
  if (is_plugin_command(request.name)) {
    if (!plugin_command_allowed(request, own_origin_, plugin_permissions_.get())) {
      VL_WARN("app_lib::commands::guard", "Blocked shell command '{}' from WebView window '{}'", request.name,
              request.window);
      request.reply.reject(plugin_not_allowed_text(request.name, request.window));
      return;
    }
    handled = dispatcher_.dispatch_command(request);
  } else {
    // Dispatch is passed as a callback so that it runs only once the guard has accepted the call.
    handled = guard_command_origin(request, own_origin_,
                                   [this](CommandRequest& r) { return dispatcher_.dispatch_command(r); });
  }
  if (!handled) request.reply.reject(fmt::format("Command {} not found", request.name));
}

}  // namespace velmora::commands
