/*
 * Lets the page start, watch and cancel a retranscription. Starting claims the batch job on the
 * calling thread, so a refusal is the command's own answer, while the run goes to a detached
 * thread and reports its outcome through events. The other two commands hold no handle to that
 * thread and reach the run only through the batch job's shared state.
 */
#include "audio/retranscription/retranscription_commands.h"

#include "core/thread.h"

namespace velmora::audio {

std::expected<core::Json, std::string> start_retranscription_command(core::AppHandle& app,
                                                                     const BatchServices& services,
                                                                     RetranscriptionRequest request) {
  // Claimed before the thread starts, so of two quick calls the second is refused and not answered
  // with "started".
  auto claimed = claim_batch_job(BatchRoad::Retranscription);
  if (!claimed) return std::unexpected(claimed.error());
  core::Json answer = core::Json::object();
  // Copied before `request` is moved into the thread's function below.
  answer["meeting_id"] = request.meeting_id;
  answer["message"] = "Retranscription started";
  // The thread's function must be copyable; the claim goes with it (released by the task
  // at its end, or here when the thread cannot be started).
  auto claim = std::make_shared<BatchJobClaim>(std::move(*claimed));
  // The application handle outlives every task; the thread keeps its own copies of the rest.
  core::start_thread("retranscription", [&app, services, request = std::move(request), claim](std::stop_token) {
    // The claim is moved out of the shared pointer, which works because the thread calls its
    // function once.
    run_retranscription_task(app, services, request, std::move(*claim));
  }).detach();
  return answer;
}

bool is_retranscription_in_progress_command() { return RETRANSCRIPTION_IN_PROGRESS.load(); }

// Only asks for the end: the run stops at its next check and then sends "Retranscription
// cancelled" as its error event.
std::expected<void, std::string> cancel_retranscription_command() {
  if (!request_batch_job_cancel(BatchRoad::Retranscription)) {
    return std::unexpected(std::string("No retranscription in progress"));
  }
  return {};
}

void register_retranscription_commands(commands::CommandTable& table, const BatchServices& services) {
  using namespace commands;
  // The argument list must keep the order of the handler's parameters. Language, model and
  // provider have the same type, so a swap would still compile. The handler holds its own copy of
  // the services.
  table.task(
      "start_retranscription_command",
      [services](std::reference_wrapper<core::AppHandle> app, const std::string& meeting_id,
                 const std::string& meeting_folder, const std::optional<std::string>& language,
                 const std::optional<std::string>& model, const std::optional<std::string>& provider) {
        return start_retranscription_command(app.get(), services,
                                             RetranscriptionRequest{.meeting_id = meeting_id,
                                                                    .meeting_folder = meeting_folder,
                                                                    .language = language,
                                                                    .model = model,
                                                                    .provider = provider});
      },
      app_handle(), arg<std::string>("meetingId"), arg<std::string>("meetingFolderPath"),
      optional_arg<std::string>("language"), optional_arg<std::string>("model"), optional_arg<std::string>("provider"));
  table.task("is_retranscription_in_progress_command", [] { return is_retranscription_in_progress_command(); });
  table.task("cancel_retranscription_command", [] { return cancel_retranscription_command(); });
}

}  // namespace velmora::audio
