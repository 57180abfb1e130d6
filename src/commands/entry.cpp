#include "commands/entry.h"

#include <fmt/format.h>

#include "commands/guard.h"

namespace velmora::commands {

CommandEntry::CommandEntry(std::shared_ptr<const CommandTable> table, std::shared_ptr<core::AppHandle> app,
                           core::ServedOrigin own_origin)
    : dispatcher_(std::move(table), std::move(app)), own_origin_(std::move(own_origin)) {}

void CommandEntry::handle(CommandRequest request) const {
  bool handled = guard_command_origin(request, own_origin_,
                                      [this](CommandRequest& r) { return dispatcher_.dispatch_command(r); });
  if (!handled) request.reply.reject(fmt::format("Command {} not found", request.name));
}

}  // namespace velmora::commands
