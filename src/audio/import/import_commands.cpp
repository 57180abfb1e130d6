/*
 * Puts the import behind the command table. The start command claims the single batch job on the
 * calling thread, so that a refusal is its direct answer, then hands claim and request to a
 * detached thread that runs the whole import. Its answer therefore says only that the thread was
 * started; the outcome arrives through events. The other two commands need no handle to that
 * thread: they go through the in-progress flag and the batch job's cancel request.
 */
#include "audio/import/import_commands.h"

#include "core/log.h"
#include "core/thread.h"

namespace velmora::audio {

std::expected<core::Json, std::string> start_import_audio_command(core::AppHandle& app, const BatchServices& services,
                                                                  ImportRequest request) {
  // Claimed before the thread exists, so of two quick starts the second gets the refusal text
  // instead of a success that would come to nothing.
  auto claimed = claim_batch_job(BatchRoad::Import);
  if (!claimed) return std::unexpected(claimed.error());
  // The thread's function must be copyable; the claim goes with it (released by the task
  // at its end, or here when the thread cannot be started).
  auto claim = std::make_shared<BatchJobClaim>(std::move(*claimed));
  // The application handle outlives every task; the thread keeps its own copies of the rest.
  core::start_thread("audio-import", [&app, services, request = std::move(request), claim](std::stop_token) {
    // Moved out of the shared holder into the task's by-value parameter, so the claim ends with
    // the task and not with the last copy of this function object.
    run_import_task(app, services, request, std::move(*claim));
  }).detach();
  return core::Json{{"message", "Import started"}};
}

bool is_import_in_progress_command() { return IMPORT_IN_PROGRESS.load(); }

std::expected<void, std::string> cancel_import_command() {
  // Success means that the request was taken, not that the import has ended: the import stops on
  // its own thread afterwards.
  if (!request_batch_job_cancel(BatchRoad::Import)) return std::unexpected(std::string("No import in progress"));
  return {};
}

void register_import_commands(commands::CommandTable& table, const BatchServices& services) {
  using namespace commands;
  // The services are captured by value because the handler runs after this function has returned.
  // The argument descriptions at the end must keep the order of the lambda's parameters.
  table.task(
      "start_import_audio_command",
      [services](std::reference_wrapper<core::AppHandle> app, const std::string& source_path, const std::string& title,
                 const std::optional<std::string>& language, const std::optional<std::string>& model,
                 const std::optional<std::string>& provider) {
        return start_import_audio_command(app.get(), services,
                                          ImportRequest{.source_path = source_path,
                                                        .title = title,
                                                        .language = language,
                                                        .model = model,
                                                        .provider = provider});
      },
      app_handle(), arg<std::string>("sourcePath"), arg<std::string>("title"), optional_arg<std::string>("language"),
      optional_arg<std::string>("model"), optional_arg<std::string>("provider"));
  table.task("is_import_in_progress_command", [] { return is_import_in_progress_command(); });
  table.task("cancel_import_command", [] { return cancel_import_command(); });
}

}  // namespace velmora::audio
