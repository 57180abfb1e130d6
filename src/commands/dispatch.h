// Command dispatch: one named call to one run of its handler and one answer.
#pragma once

#include <memory>

#include "commands/request.h"
#include "commands/table.h"
#include "core/app_handle.h"

namespace velmora::commands {

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<core::AppHandle> app);

  // Finds the row named exactly `request.name`. Not found: returns false and leaves the
  // request untouched (the host answers it). A task row: moves the request into a
  // command task and returns true at once. An immediate row: reads the arguments, runs
  // the handler and answers on this thread, then returns true.
  bool dispatch_command(CommandRequest& request) const;

  const CommandTable& table() const { return *table_; }
  core::AppHandle& app() const { return *app_; }

 private:
  std::shared_ptr<const CommandTable> table_;
  std::shared_ptr<core::AppHandle> app_;
};

// Starts a detached command task on `runtime`'s blocking pool (handlers may wait for as
// long as they need without holding up other commands): runs `row` for `request` there
// and answers through the request's reply. Never fails, never waits. `table` and `app`
// are kept alive until the task ends.
void spawn_command_future(std::shared_ptr<const CommandTable> table, std::shared_ptr<core::AppHandle> app,
                          const CommandRow& row, CommandRequest request);

// Reads the arguments of `row` from `request`, runs the handler and answers through the
// request's reply, on the calling thread. A handler that throws answers
// "Command {name} failed: {what}" and logs the fault.
void run_command(const CommandRow& row, core::AppHandle& app, CommandRequest& request);

}  // namespace velmora::commands
