/*
 * Takes a named call to its table row and runs it on the calling thread or as a job on the
 * runtime's blocking pool, depending on the row's mode. Both ways end in run_command, which turns
 * exceptions into error answers and sends the reply.
 */
#include "commands/dispatch.h"

#include <fmt/format.h>

#include "core/log.h"

namespace velmora::commands {

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<core::AppHandle> app)
    : table_(std::move(table)), app_(std::move(app)) {}

bool Dispatcher::dispatch_command(CommandRequest& request) const {
  const CommandRow* row = table_->find(request.name);
  if (row == nullptr) return false;
  if (row->mode == RunMode::Immediate) {
    run_command(*row, *app_, request);
  } else {
    spawn_command_future(table_, app_, *row, std::move(request));
  }
  // The request is spent by now, its reply either sent or moved into the job, so a caller may
  // answer it only after a false result.
  return true;
}

void run_command(const CommandRow& row, core::AppHandle& app, CommandRequest& request) {
  // ctx only refers to the request's name, payload and window, so the request must stay unchanged
  // until row.run returns.
  DecodeContext ctx{request.name, request.payload, app, request.window};
  Answer answer;
  try {
    answer = row.run(ctx);
  } catch (const std::exception& e) {
    VL_ERROR("app_lib::commands", "Command '{}' failed with an internal fault: {}", request.name, e.what());
    answer = Answer::error(fmt::format("Command {} failed: {}", request.name, e.what()));
  } catch (...) {
    VL_ERROR("app_lib::commands", "Command '{}' failed with an internal fault", request.name);
    answer = Answer::error(fmt::format("Command {} failed: internal error", request.name));
  }
  request.reply.send(std::move(answer));
}

void spawn_command_future(std::shared_ptr<const CommandTable> table, std::shared_ptr<core::AppHandle> app,
                          const CommandRow& row, CommandRequest request) {
  // The runtime's jobs must be copyable; the request (with its one-shot reply) is not.
  struct Job {
    std::shared_ptr<const CommandTable> table;
    std::shared_ptr<core::AppHandle> app;
    // Points into the table held above, which is why the job shares ownership of that table.
    const CommandRow* row;
    CommandRequest request;
  };
  // app is copied, not moved, because the next line still reaches the runtime through it.
  auto job = std::make_shared<Job>(Job{std::move(table), app, &row, std::move(request)});
  app->runtime->spawn_blocking([job] { run_command(*job->row, *job->app, job->request); });
}

}  // namespace velmora::commands
