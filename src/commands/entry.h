// The one door for the program's own commands, used by every host (desktop shell, test
// bridge): guard, then dispatch, then the not-found answer for unknown names.
#pragma once

#include <memory>

#include "core/app_origin.h"
#include "commands/dispatch.h"

namespace velmora::commands {

class CommandEntry {
 public:
  // `own_origin`: the origin the host really serves its pages from.
  CommandEntry(std::shared_ptr<const CommandTable> table, std::shared_ptr<core::AppHandle> app,
               core::ServedOrigin own_origin);

  // Answers `request` exactly once (possibly later, from a command task). A name that
  // passes the guard but is not in the table is answered "Command {name} not found".
  // Call on the host's one delivering thread.
  void handle(CommandRequest request) const;

  const Dispatcher& dispatcher() const { return dispatcher_; }
  const core::ServedOrigin& own_origin() const { return own_origin_; }

 private:
  Dispatcher dispatcher_;
  core::ServedOrigin own_origin_;
};

}  // namespace velmora::commands
