/*
 * Starts, reports, cancels and saves meeting summaries on behalf of the command table. A start
 * claims the meeting's slot in the registry, writes the run's rows and hands the slot's ticket to
 * a background job, then answers without waiting for the summary. The outcome is picked up later
 * by asking for the status under the same meeting id. The start value returned when the process
 * row is reset identifies the run: it goes to the ticket, to the job and, on a cancel, back to the
 * repository. Slot and row therefore have to be set up in that order.
 */
#include "summary/run_commands.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/random.h"
#include "core/unicode.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/settings_repository.h"
#include "database/repositories/summary_repository.h"
#include "database/repositories/transcript_chunk_repository.h"
#include "database/timestamp.h"

namespace velmora::summary {
namespace {

constexpr const char* kRunCommandsTarget = "app_lib::summary::commands";
// The last resort of `resolve_template_id`, used when neither the request nor the settings supply
// an id.
constexpr const char* kDefaultTemplateId = "standard_meeting";
// This and the overlap below are stored with the transcript when the request leaves them out; both
// are in the form `save_transcript_data` takes.
constexpr std::int32_t kDefaultChunkSize = 40000;
constexpr std::int32_t kDefaultOverlap = 1000;
constexpr const char* kRunAlreadyGoing = "A summary is already being generated for this meeting";


// The request wins over the stored default, and the stored default over the constant. A requested
// id of "  " counts as absent, so a stored "weekly" would be used; a non-blank request is returned
// untrimmed.
std::string resolve_template_id(const database::SqlitePool& pool, const std::optional<std::string>& requested) {
  if (requested && !core::is_blank(*requested)) return *requested;
  auto stored = database::SettingsRepository::get_default_template_id(pool);
  // Two layers are tested: the read succeeded, and it found a value. The double dereference below
  // relies on both.
  if (stored && *stored) return **stored;
  return kDefaultTemplateId;  // none stored, or unreadable: no log
}

// A default-built JSON value is null, so an absent text appears as null and not as an empty
// string.
core::Json optional_text(const std::optional<std::string>& text) { return text ? core::Json(*text) : core::Json(); }

core::Json optional_time(const std::optional<database::DateTimeUtc>& time) {
  return time ? core::Json(database::format_offset_form(*time)) : core::Json();
}

// Gives the idle answer and the answer for an existing run the same seven keys, with null where
// there is nothing to tell.
core::Json status_response(std::string status, core::Json meeting_name, const std::string& meeting_id,
                           core::Json start, core::Json end, core::Json data, core::Json error) {
  core::Json out = core::Json::object();
  out["status"] = std::move(status);
  out["meetingName"] = std::move(meeting_name);
  out["meeting_id"] = meeting_id;
  out["start"] = std::move(start);
  out["end"] = std::move(end);
  out["data"] = std::move(data);
  out["error"] = std::move(error);
  return out;
}

// The meeting's title, or the lookup's error (a missing meeting is the not-found error).
std::expected<std::string, std::string> meeting_title(const database::SqlitePool& pool, const std::string& id) {
  // The outer layer is a failed query, the inner one a query without a row. Both become an error
  // text, so callers have one case to handle when there is no title.
  auto meeting = database::MeetingsRepository::get_meeting_by_id(pool, id);
  if (!meeting) return std::unexpected(meeting.error().text());
  if (!*meeting) return std::unexpected(database::DatabaseError::row_not_found().text());
  return std::move((*meeting)->title);
}

// Steps of a start once the run holds the meeting's registry slot (`ticket`): the
// context, the run row, the input row, then the task, which takes the ticket over. On
// an error, or an exception, the ticket gives the slot back as it goes.
std::expected<ProcessTranscriptResponse, std::string> start_registered_summary_run(
    core::AppHandle& app, const database::AppState& state, const ProcessTranscriptRequest& request,
    const std::string& meeting_id, const SummaryBackends& backends, SummaryRunTicket ticket) {
  const database::SqlitePool& pool = state.pool();
  const std::string attendees = request.attendees.value_or("");
  const std::string extra_context = request.extra_context.value_or("");
  const std::string template_id = resolve_template_id(pool, request.template_id);

  // A failure here is only logged because the run does not depend on this row: the same values
  // travel to the job in `inputs`.
  if (auto saved = database::SummaryContextRepository::upsert(pool, meeting_id, attendees, extra_context, template_id);
      !saved) {
    VL_WARN(kRunCommandsTarget, "Failed to persist summary context for {}: {}", meeting_id, saved.error().text());
  }

  // Has to come before the reset below, so that it sees what the previous run left in the row.
  auto previous = database::SummaryRepository::get_summary_process(pool, meeting_id);
  if (!previous) return std::unexpected(fmt::format("Failed to read previous summary: {}", previous.error().text()));
  // False when there is no row, no result or a blank result. The tests run from left to right, so
  // nothing absent is dereferenced.
  const bool had_previous_summary = *previous && (*previous)->result && !core::is_blank(*(*previous)->result);

  VL_INFO(kRunCommandsTarget, "Creating or resetting summary process for meeting_id: {}", meeting_id);
  // Up to this point an error returns without a process row for this start, so there is nothing to
  // mark as failed.
  auto run_started = database::SummaryRepository::create_or_reset_process(pool, meeting_id);
  if (!run_started) return std::unexpected(fmt::format("Failed to initialize process: {}", run_started.error().text()));
  // The row is this run's now: from here on a cancel stops it.
  ticket.set_run_started(*run_started);
  VL_INFO(kRunCommandsTarget, "✓ Summary process initialized for meeting_id: {}", meeting_id);

  VL_INFO(kRunCommandsTarget, "Saving transcript data to transcript_chunks for meeting_id: {}", meeting_id);
  if (auto stored = database::TranscriptChunkRepository::save_transcript_data(
          pool, meeting_id, request.text, request.model, request.model_name,
          request.chunk_size.value_or(kDefaultChunkSize), request.overlap.value_or(kDefaultOverlap));
      !stored) {
    std::string message = fmt::format("Failed to save transcript data: {}", stored.error().text());
    // No task will run for this start: record the failure rather than leave the row pending.
    mark_summary_failed(pool, meeting_id, *run_started, message);
    return std::unexpected(std::move(message));
  }
  VL_INFO(kRunCommandsTarget, "✓ Transcript chunks saved for meeting_id: {}", meeting_id);

  // Initialised by position, so the order must match the struct; several neighbours are strings
  // and a swap would still compile. `run_started` is moved from here, which is why its other uses
  // come earlier.
  SummaryRunInputs inputs{meeting_id,    request.text, request.model,        request.model_name, attendees,
                          extra_context, template_id,  had_previous_summary, std::move(*run_started)};
  SummaryRunEnvironment environment{pool, app.events, app.paths};
  // The pool takes copyable jobs: the ticket travels behind a shared pointer, and a job
  // dropped without running still gives the slot back.
  auto carried = std::make_shared<SummaryRunTicket>(std::move(ticket));
  // The job gets its own copy of `backends`, since the reference passed in may be gone by the time
  // it runs. The lambda is const, but the ticket behind the shared pointer can still be moved out.
  // That empties it, so the job is meant to run once.
  app.runtime->spawn_blocking([environment = std::move(environment), inputs = std::move(inputs), backends, carried] {
    process_transcript_background(environment, inputs, backends, std::move(*carried));
  });
  VL_INFO(kRunCommandsTarget, "🚀 Background task spawned for meeting_id: {}", meeting_id);
  // Means that the job was queued, not that a summary exists. The process id is the meeting id,
  // the key under which status and cancel requests find the run.
  return ProcessTranscriptResponse{"Summary generation started", meeting_id};
}

}  // namespace

void to_json(core::Json& json, const ProcessTranscriptResponse& response) {
  json = core::Json::object();
  json["message"] = response.message;
  json["process_id"] = response.process_id;
}

std::expected<ProcessTranscriptResponse, std::string> api_process_transcript(core::AppHandle& app,
                                                                             const database::AppState& state,
                                                                             const ProcessTranscriptRequest& request,
                                                                             const SummaryBackends& backends,
                                                                             SummaryCancellationRegistry& registry) {
  // Without an id a fresh one is made, "meeting-" followed by a random UUID. The caller learns it
  // from `process_id` in the answer.
  const std::string meeting_id = request.meeting_id ? *request.meeting_id : "meeting-" + core::uuid_v4();
  VL_INFO(kRunCommandsTarget, "api_process_transcript (native) called for meeting_id: {}, model: {}", meeting_id, request.model);
  // One run per meeting: the slot is taken before anything is written, so a second
  // start can neither overwrite the backup nor race the first run's outcome.
  auto ticket = registry.register_cancellation_token(meeting_id);
  // The slot is still held by an earlier run, so this start ends before it has touched the
  // database.
  if (!ticket) return std::unexpected(std::string(kRunAlreadyGoing));
  return start_registered_summary_run(app, state, request, meeting_id, backends, std::move(*ticket));
}

std::expected<core::Json, std::string> api_get_summary(const database::AppState& state, const std::string& meeting_id) {
  const database::SqlitePool& pool = state.pool();
  VL_INFO(kRunCommandsTarget, "api_get_summary (native) called for meeting_id: {}", meeting_id);
  auto row = database::SummaryRepository::get_summary_data(pool, meeting_id);
  if (!row) {
    VL_ERROR(kRunCommandsTarget, "Error retrieving summary for {}: {}", meeting_id, row.error().text());
    return std::unexpected(fmt::format("Failed to retrieve summary: {}", row.error().text()));
  }
  // A meeting without a process row is not an error but "idle". The title is looked up on a
  // best-effort basis: if that fails, the name is null and the answer still goes out.
  if (!*row) {
    VL_INFO(kRunCommandsTarget, "No summary process found for meeting_id: {}", meeting_id);
    auto title = meeting_title(pool, meeting_id);
    return status_response("idle", title ? core::Json(*title) : core::Json(), meeting_id, nullptr, nullptr, nullptr,
                           nullptr);
  }
  const database::SummaryProcess& process = **row;
  std::string status = core::to_lower_full(process.status);
  core::Json data;
  // A result that cannot be parsed is logged and leaves `data` null; the status, times and stored
  // error are still returned.
  if (process.result) {
    core::JsonReadOptions options;
    options.reject_duplicate_keys = false;  // a generic value: the last duplicate wins
    auto parsed = core::parse_json(*process.result, options);
    if (parsed) {
      data = std::move(*parsed);
    } else {
      VL_ERROR(kRunCommandsTarget, "Failed to parse summary result JSON: {}", parsed.error().message);
    }
  }
  core::Json meeting_name;
  // A missing title does not spoil the answer: the name stays null and the summary data is
  // delivered.
  if (auto title = meeting_title(pool, meeting_id)) {
    VL_INFO(kRunCommandsTarget, "Fetched meeting title: {}", *title);
    meeting_name = *title;
  } else {
    VL_ERROR(kRunCommandsTarget, "Failed to fetch meeting title: {}", title.error());
  }
  // Must stay ahead of the return below, which moves `status`, `meeting_name` and `data` away.
  VL_INFO(kRunCommandsTarget, "Summary status for {}: {}, has_data: {}, meeting_name: {}", meeting_id, status, !data.is_null(),
          meeting_name.is_null() ? std::string("None") : meeting_name.get<std::string>());
  return status_response(std::move(status), std::move(meeting_name), meeting_id, optional_time(process.start_time),
                         optional_time(process.end_time), std::move(data), optional_text(process.error));
}

std::expected<core::Json, std::string> api_cancel_summary(const database::AppState& state,
                                                          const std::string& meeting_id,
                                                          SummaryCancellationRegistry& registry) {
  VL_INFO(kRunCommandsTarget, "api_cancel_summary called for meeting_id: {}", meeting_id);
  core::Json answer = core::Json::object();
  // The answer starts out as the "nothing to cancel" reply. Two early returns send it unchanged,
  // and the message is replaced once the database confirms the cancellation.
  answer["message"] = "No active summary generation to cancel";
  answer["meeting_id"] = meeting_id;
  // The registry is asked first and supplies the start value of the run it cancelled. Without that
  // value there is no run to name to the database, so the row is left alone.
  auto run_started = registry.cancel_summary_generation(meeting_id);
  if (!run_started) {
    VL_WARN(kRunCommandsTarget, "No active summary generation found for meeting_id: {}", meeting_id);
    return answer;
  }
  // Passing the start value ties the restore to the run that was just cancelled, not merely to the
  // meeting.
  auto cancelled = database::SummaryRepository::cancel_and_restore_backup(state.pool(), meeting_id, *run_started);
  if (!cancelled) {
    VL_ERROR(kRunCommandsTarget, "Failed to update DB status to cancelled for {}: {}", meeting_id, cancelled.error().text());
    // The run has already been told to stop at this point; the error says that its stored status
    // could not be updated.
    return std::unexpected(fmt::format("Failed to update cancellation status: {}", cancelled.error().text()));
  }
  if (*cancelled == database::SummaryCancelOutcome::NotRunning) {
    // The run stored its own outcome first; that outcome stands.
    VL_INFO(kRunCommandsTarget, "Summary generation for meeting_id: {} had already ended; nothing cancelled", meeting_id);
    return answer;
  }
  VL_INFO(kRunCommandsTarget, "Successfully cancelled summary generation for meeting_id: {}", meeting_id);
  answer["message"] = "Summary generation cancelled successfully";
  return answer;
}

std::expected<core::Json, std::string> api_save_meeting_summary(const database::AppState& state,
                                                                const std::string& meeting_id,
                                                                const core::Json& summary) {
  VL_INFO(kRunCommandsTarget, "api_save_meeting_summary (native) called for meeting_id: {}", meeting_id);
  // Two kinds of failure come back: an error from the database, passed on with its own text, and
  // an outcome other than Saved, which gets one fixed text below.
  auto outcome = database::SummaryRepository::update_meeting_summary(state.pool(), meeting_id, summary);
  if (!outcome) {
    VL_ERROR(kRunCommandsTarget, "Failed to save meeting summary for {}: {}", meeting_id, outcome.error().text());
    return std::unexpected(outcome.error().text());
  }
  if (*outcome != database::SummarySaveOutcome::Saved) {
    VL_WARN(kRunCommandsTarget, "Meeting not found or invalid JSON for meeting_id: {}", meeting_id);
    return std::unexpected("Meeting not found or can't convert the json");
  }
  VL_INFO(kRunCommandsTarget, "Summary saved successfully for meeting_id: {}", meeting_id);
  core::Json answer = core::Json::object();
  answer["message"] = "Meeting summary saved successfully";
  return answer;
}

void register_summary_run_commands(commands::CommandTable& table, SummaryBackends given) {
  using namespace commands;
  // The defaults are filled in once at registration. The handler shares ownership of the result,
  // so it remains valid after this function returns, and being const it can be read by several
  // calls.
  auto backends = std::make_shared<const SummaryBackends>(with_default_backends(std::move(given)));
  table.task(
      "api_process_transcript",
      [backends](std::shared_ptr<database::AppState> state, std::reference_wrapper<core::AppHandle> app,
                 std::string text, std::string model, std::string model_name, std::optional<std::string> meeting_id,
                 std::optional<std::int32_t> chunk_size, std::optional<std::int32_t> overlap,
                 std::optional<std::string> attendees, std::optional<std::string> extra_context,
                 std::optional<std::string> template_id, const std::optional<std::string>& /*auth_token*/) {
        // Filled by position from parameters that are mostly strings, so the order here, in the
        // parameter list and in the descriptors below must change together.
        ProcessTranscriptRequest request{std::move(text),     std::move(model),      std::move(model_name),
                                         std::move(meeting_id), chunk_size,          overlap,
                                         std::move(attendees), std::move(extra_context), std::move(template_id)};
        // No registry is named here or in the cancel handler, so both rely on the default. They
        // have to reach the same registry, or a cancel would not find the run started here.
        return api_process_transcript(app.get(), *state, request, *backends);
      },
      state<database::AppState>("state", "AppState"), app_handle(), arg<std::string>("text"),
      arg<std::string>("model"), arg<std::string>("modelName"), optional_arg<std::string>("meetingId"),
      optional_arg<std::int32_t>("chunkSize"), optional_arg<std::int32_t>("overlap"),
      optional_arg<std::string>("attendees"), optional_arg<std::string>("extraContext"),
      optional_arg<std::string>("templateId"), optional_arg<std::string>("authToken"));
  table.task(
      "api_get_summary",
      [](std::shared_ptr<database::AppState> state, const std::string& meeting_id,
         const std::optional<std::string>& /*auth_token*/) { return api_get_summary(*state, meeting_id); },
      state<database::AppState>("state", "AppState"), arg<std::string>("meetingId"),
      optional_arg<std::string>("authToken"));
  // Takes the meeting id and no run id, which is enough because a meeting has at most one
  // registered run at a time.
  table.task(
      "api_cancel_summary",
      [](std::shared_ptr<database::AppState> state, const std::string& meeting_id) {
        return api_cancel_summary(*state, meeting_id);
      },
      state<database::AppState>("state", "AppState"), arg<std::string>("meetingId"));
  // The summary arrives as a JSON value and is handed to the repository as it is; whether it can
  // be stored is decided there and comes back as the outcome.
  table.task(
      "api_save_meeting_summary",
      [](std::shared_ptr<database::AppState> state, const std::string& meeting_id, const core::Json& summary,
         const std::optional<std::string>& /*auth_token*/) { return api_save_meeting_summary(*state, meeting_id, summary); },
      state<database::AppState>("state", "AppState"), arg<std::string>("meetingId"), arg<core::Json>("summary"),
      optional_arg<std::string>("authToken"));
}

}  // namespace velmora::summary
