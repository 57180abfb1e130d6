// The summary run commands of the pages: start a run (`api_process_transcript`), read
// its state (`api_get_summary`), cancel it (`api_cancel_summary`) and store an edited
// summary (`api_save_meeting_summary`).
//
// A run is keyed by its meeting id: `summary_processes` holds its state and result,
// `transcript_chunks` its input. Every function blocks on SQLite (task commands run on
// the blocking pool) and logs under "app_lib::summary::commands". Errors are the texts
// the page shows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commands/table.h"
#include "core/app_handle.h"
#include "core/json.h"
#include "database/app_state.h"
#include "summary/background_task.h"
#include "summary/cancellation_registry.h"

namespace velmora::summary {

struct ProcessTranscriptResponse {
  std::string message;
  std::string process_id;
};
// {"message", "process_id"}.
void to_json(core::Json& json, const ProcessTranscriptResponse& response);

// The arguments of `api_process_transcript` as the page sent them.
struct ProcessTranscriptRequest {
  std::string text;
  std::string model;  // the provider id
  std::string model_name;
  std::optional<std::string> meeting_id;
  std::optional<std::int32_t> chunk_size;
  std::optional<std::int32_t> overlap;
  std::optional<std::string> attendees;
  std::optional<std::string> extra_context;
  std::optional<std::string> template_id;
};

// Starts a run, one per meeting at a time: while a run of the meeting is registered in
// `registry` the start is refused with "A summary is already being generated for this
// meeting" before anything is written. Otherwise it registers the run (the task takes
// the entry over; a failed start gives it back), stores the summary context (a failure
// only warns), writes the run row
// as 'PENDING' (a previous result stays and is copied to the backup), writes the input
// row (chunk size 40000 and overlap 1000 when absent), then spawns
// `process_transcript_background` on `app`'s blocking pool without keeping a handle.
// The template is `template_id` when not blank, else the stored default, else
// "standard_meeting". A missing meeting id gets "meeting-<uuid>". Errors: "Failed to
// read previous summary: {}", "Failed to initialize process: {}", "Failed to save
// transcript data: {}"; when the input row cannot be written the run row is first
// marked failed with that text, so that no run stays pending without a task.
std::expected<ProcessTranscriptResponse, std::string> api_process_transcript(
    core::AppHandle& app, const database::AppState& state, const ProcessTranscriptRequest& request,
    const SummaryBackends& backends, SummaryCancellationRegistry& registry = summary_cancellation_registry());

// The run's state: {"status", "meetingName", "meeting_id", "start", "end", "data",
// "error"} in this order, absent values null. "idle" when the meeting has no run row, or
// a row with neither a result nor an input row; otherwise the stored status lower-cased, and data the stored result
// read as JSON (null when it does not parse). Error: "Failed to retrieve summary: {}".
std::expected<core::Json, std::string> api_get_summary(const database::AppState& state, const std::string& meeting_id);

// Cancels a registered run: the token is cancelled and, while the row is still that
// run's pending one, the row is marked 'cancelled' with its backup restored;
// {"message": "Summary generation cancelled successfully", "meeting_id"} (also when
// the run had already recorded its cancellation). A run whose outcome reached the row
// first keeps it: the cancel then answers as when no run is registered, {"message":
// "No active summary generation to cancel", "meeting_id"}, and writes nothing. Error:
// "Failed to update cancellation status: {}" (the token stays cancelled).
std::expected<core::Json, std::string> api_cancel_summary(
    const database::AppState& state, const std::string& meeting_id,
    SummaryCancellationRegistry& registry = summary_cancellation_registry());

// Stores an edited summary (any JSON value) as the run's result (a meeting without a
// run gets a 'completed' one holding it) and moves the meeting's updated_at, in one
// transaction; while a run is pending the edit also becomes its backup, so that the
// run's cancellation or failure keeps it. {"message": "Meeting summary saved
// successfully"}.
// Errors: "Meeting not found or can't convert the json" (nothing changed), a database
// error's text.
std::expected<core::Json, std::string> api_save_meeting_summary(const database::AppState& state,
                                                                const std::string& meeting_id,
                                                                const core::Json& summary);

// The four commands, tasks taking `AppState` before their page arguments. Empty members
// of `backends` take the program's own.
void register_summary_run_commands(commands::CommandTable& table, SummaryBackends backends = {});

}  // namespace velmora::summary
