// The one door for every call from a page, used by every host (desktop shell, test
// bridge). Two gates stand in it:
// - "plugin:" names (the shell's plug-in commands): the plug-in gate (plugin_gate.h),
//   then the command table; a refused call is answered
//   "Command {name} not allowed in window {label}" and nothing runs.
// - every other name (the program's own commands): the command guard (guard.h), then
//   the command table.
// A name that passes its gate but is not in the table is answered "Command {name} not found".
#pragma once

#include <memory>

#include "core/app_origin.h"
#include "commands/dispatch.h"
#include "context/capabilities.h"

namespace velmora::commands {

class CommandEntry {
 public:
  // `own_origin`: the origin the host really serves its pages from. `plugin_permissions`:
  // the resolved window capabilities (the application context's table); without it no
  // "plugin:" command passes.
  CommandEntry(std::shared_ptr<const CommandTable> table, std::shared_ptr<core::AppHandle> app,
               core::ServedOrigin own_origin,
               std::shared_ptr<const context::AllowedCommandTable> plugin_permissions = nullptr);

  // Answers `request` exactly once (possibly later, from a command task). Call on the
  // host's one delivering thread.
  void handle(CommandRequest request) const;

  const Dispatcher& dispatcher() const { return dispatcher_; }
  const core::ServedOrigin& own_origin() const { return own_origin_; }

 private:
  Dispatcher dispatcher_;
  core::ServedOrigin own_origin_;
  std::shared_ptr<const context::AllowedCommandTable> plugin_permissions_;
};

}  // namespace velmora::commands
