// The background task of a summary run: from a stored pending run to its outcome row.
//
// `process_transcript_background` registers the run's cancellation, resolves the
// provider, its key and endpoint settings, decides the token threshold from which the
// processor chunks, runs the processor with "summary-progress" events, names the meeting
// and adds the header block, and writes exactly one outcome into the meeting's
// `summary_processes` row: 'completed', 'failed' (previous result restored) or
// 'cancelled' (previous result restored). It returns nothing; the page polls the row.
//
// Blocking (SQLite, requests of up to 300 s): run it on the runtime's blocking pool.
// Logs under "app_lib::summary::service".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"
#include "core/paths.h"
#include "database/pool.h"
#include "summary/cancellation_registry.h"
#include "summary/llm_client.h"
#include "summary/processor.h"

namespace velmora::summary {

// The context window of an Ollama model (endpoint absent: the default local server).
using OllamaContextLookup = std::function<std::expected<std::uint64_t, std::string>(
    const std::optional<std::string>& endpoint, const std::string& model_name)>;
// The context window of a built-in model named exactly so, or nothing.
using BuiltinContextSize = std::function<std::optional<std::uint64_t>(const std::string& model_name)>;

// What a summary run reaches outside the summary subsystem. Empty members take the
// program's own (`with_default_backends`); tests replace some of them.
struct SummaryBackends {
  LlmServices llm{};  // an empty `generate_builtin` takes the program's engine
  TemplateLookup get_template{};
  OllamaContextLookup fetch_ollama_context_size{};
  BuiltinContextSize builtin_context_size{};
};

// The program's: `default_llm_services()`, the template lookup over the process's
// template folders, the Ollama lookup with the summary service's own context cache, and
// the built-in model catalogue.
SummaryBackends default_summary_backends();

// `backends` with every empty member filled from `default_summary_backends()`.
SummaryBackends with_default_backends(SummaryBackends backends);

// What the starting command hands over; the task owns it.
struct SummaryRunInputs {
  std::string meeting_id;
  std::string text;
  std::string provider;  // as the page sent it
  std::string model_name;
  std::string attendees;
  std::string extra_context;
  std::string template_id;
  // The run row held a non-blank result before this start.
  bool had_previous_summary = false;
  // The start time the run's row was written with (`create_or_reset_process`): the
  // outcome is stored only while the row still has it and is pending.
  std::string run_started{};
};

// Where the task sends events, finds the application data folder and stores rows.
struct SummaryRunEnvironment {
  database::SqlitePool pool;
  std::shared_ptr<core::EventSink> events;
  core::AppPaths paths{};
};

// The run, registered by the starting command (`ticket`, which the run owns from then
// on and which gives the registration up when the run ends, whatever way it ends).
// Every outcome goes to the database and the log; nothing is returned. The registry
// entry exists until the outcome is written, so no other run of the meeting can start
// before this one's row is final. The outcome is written only while the row is still
// this run's pending one: a cancellation that reached the row first is kept.
void process_transcript_background(const SummaryRunEnvironment& environment, const SummaryRunInputs& inputs,
                                   const SummaryBackends& backends, SummaryRunTicket ticket);

// The same run, registering itself first (cancellable at once: its row is written
// already, with `inputs.run_started`). While another run of the meeting is registered
// it writes nothing and only logs that.
void process_transcript_background(const SummaryRunEnvironment& environment, const SummaryRunInputs& inputs,
                                   const SummaryBackends& backends,
                                   SummaryCancellationRegistry& registry = summary_cancellation_registry());

// Step 12 of a run, once the processor has answered: an error of kind Cancelled writes
// the cancelled outcome; any other error (its text), or a success with no chunk and an
// empty text, the failed one; otherwise the Markdown goes through
// `finish_summary_markdown` and is stored as {"markdown": ...} with the chunk count and
// `processing_time` (seconds), the meeting's new title (a first summary's heading) in
// the same transaction. Each is written only to the row of the run started at
// `inputs.run_started` while it is pending; otherwise the outcome (and the title) is
// dropped and logged.
void record_summary_outcome(const SummaryRunEnvironment& environment, const SummaryRunInputs& inputs,
                            const SummaryBackends& backends, std::expected<MeetingSummary, SummaryError> outcome,
                            double processing_time);

// The failed outcome of the run started at `run_started`: status 'failed' with
// `message`, the previous result restored, while that run's row is pending. A database
// failure is logged only, and so is a row that is no longer the run's (cancelled, or
// its meeting deleted).
void mark_summary_failed(const database::SqlitePool& pool, std::string_view meeting_id, std::string_view run_started,
                         std::string_view message);

}  // namespace velmora::summary
