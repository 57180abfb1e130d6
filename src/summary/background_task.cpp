/*
 * Turns one stored pending summary run into input for the processor, runs it and writes the result
 * to the run's row. Control enters through process_transcript_background, which has prepare_run
 * gather the provider, key, endpoint, threshold and HTTP client, passes them to
 * generate_meeting_summary and hands the answer to record_summary_outcome; a failed preparation
 * goes to mark_summary_failed instead. Each outcome write carries run_started, which ties it to
 * this run and not just to its meeting. The cancellation ticket has to outlast that write.
 */
#include "summary/background_task.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "database/repositories/settings_repository.h"
#include "database/repositories/summary_repository.h"
#include "network/policy_error.h"
#include "network/secure_http.h"
#include "ollama/metadata.h"
#include "platform/credentials/secret_bytes.h"
#include "summary/progress_event.h"
#include "summary/summary_engine/models.h"
#include "summary/templates/loader.h"
#include "summary/title_and_header.h"

namespace velmora::summary {
namespace {

constexpr const char* kBackgroundTaskTarget = "app_lib::summary::service";

// Hosted providers and the custom endpoint: their windows are large enough.
constexpr std::uint64_t kHostedThreshold = 100000;
// Left for the prompt around a chunk in a local model's window.
constexpr std::uint64_t kPromptReserve = 300;
// This is the threshold itself: no reserve is taken off when the Ollama lookup fails.
constexpr std::uint64_t kOllamaFallbackThreshold = 4000;
// A context size, not a threshold: the reserve still comes off, which leaves 2048 - 300 = 1748.
constexpr std::uint64_t kBuiltinFallbackContext = 2048;
// Why a run's outcome found no row of its own to write to.
constexpr const char* kRunNoLongerPending = "the run was cancelled or its meeting deleted meanwhile";

// The clamp is needed because the unsigned subtraction would wrap to a huge threshold for a
// context below 300. A context of 8192 gives 7892, while 300 and 200 both give 0.
std::uint64_t saturating_reserve(std::uint64_t context_size) {
  return context_size > kPromptReserve ? context_size - kPromptReserve : 0;
}

// Written as exclusions, so a provider added to the enum counts as needing a stored key until it
// is listed here. The custom endpoint is excluded because prepare_run takes its key from that
// endpoint's own configuration.
bool uses_stored_key(LLMProvider provider) {
  return provider != LLMProvider::Ollama && provider != LLMProvider::BuiltInAI && provider != LLMProvider::CustomOpenAI;
}

// The processor's input once assembled; the key is wiped when it goes away.
struct PreparedRun {
  // Empty until prepare_run succeeds, in which case the destructor has a key to wipe. The caller
  // owns this object and keeps it alive while the processor reads the input.
  std::optional<MeetingSummaryInput> input;
  ~PreparedRun() {
    if (input) platform::secure_zero(input->connection.api_key);
  }
};

// The connection's settings gathered before the HTTP client is known.
struct ConnectionSettings {
  LLMProvider provider = LLMProvider::BuiltInAI;
  std::string api_key;
  std::optional<std::string> ollama_endpoint;
  std::optional<std::string> custom_endpoint;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  // Runs on each return from prepare_run, early errors included, so this copy of the key is wiped
  // whether or not the run got its input.
  ~ConnectionSettings() { platform::secure_zero(api_key); }
};

// The chunking threshold; `context_size` receives the model's context size when the
// threshold was taken from it.
std::uint64_t token_threshold(LLMProvider provider, const std::string& model_name,
                              const std::optional<std::string>& ollama_endpoint, const SummaryBackends& backends,
                              std::optional<std::uint64_t>& context_size) {
  // An empty lookup function is treated like an unknown model. On this fallback context_size stays
  // unset, so the processor is not given 2048 as if it were the model's real size.
  if (provider == LLMProvider::BuiltInAI) {
    auto context = backends.builtin_context_size ? backends.builtin_context_size(model_name) : std::nullopt;
    if (context) {
      context_size = *context;
      std::uint64_t threshold = saturating_reserve(*context);
      VL_INFO(kBackgroundTaskTarget, "✓ Using BuiltInAI context size: {} tokens (chunk size: {})", *context, threshold);
      return threshold;
    }
    VL_WARN(kBackgroundTaskTarget, "{}, using default 2048", fmt::format("Unknown model: {}", model_name));
    return kBuiltinFallbackContext - kPromptReserve;
  }
  if (provider == LLMProvider::Ollama) {
    // A missing lookup function is turned into an error value, so it takes the same warning and
    // fallback path as a lookup that failed. Neither ends the run.
    auto context = backends.fetch_ollama_context_size
                       ? backends.fetch_ollama_context_size(ollama_endpoint, model_name)
                       : std::expected<std::uint64_t, std::string>(
                             std::unexpected("Ollama context lookup is not available"));
    if (context) {
      context_size = *context;
      std::uint64_t threshold = saturating_reserve(*context);
      VL_INFO(kBackgroundTaskTarget, "✓ Using dynamic context for {}: {} tokens (chunk size: {})", model_name, *context, threshold);
      return threshold;
    }
    VL_WARN(kBackgroundTaskTarget, "Failed to fetch context for {}: {}. Using default 4000", model_name, context.error());
    return kOllamaFallbackThreshold;
  }
  return kHostedThreshold;
}

// Steps 3 to 10 of a run: the processor's input, or the message the run fails with.
std::expected<void, std::string> prepare_run(const SummaryRunEnvironment& env, const SummaryRunInputs& in,
                                             const SummaryBackends& backends, PreparedRun& run) {
  // An unknown provider name ends the run before any setting or key is read.
  auto provider = parse_llm_provider(in.provider);
  if (!provider) return std::unexpected(provider.error());
  ConnectionSettings connection;
  connection.provider = *provider;

  if (uses_stored_key(*provider)) {
    auto key = database::SettingsRepository::get_api_key(env.pool, in.provider);
    if (!key) return std::unexpected(fmt::format("Failed to retrieve API key for {}: {}", in.provider, key.error().text()));
    // An absent key and a stored but empty one give the same message; only a failed read is
    // reported differently, with the database's text.
    if (!*key || (*key)->empty()) return std::unexpected(fmt::format("API key not found for {}", in.provider));
    connection.api_key = std::move(**key);
    platform::secure_zero(*key);
  }

  // Reading the endpoint is best effort: a failed read or a missing settings row leaves it empty,
  // which stands for the default local server. A missing key, by contrast, ends the run.
  if (*provider == LLMProvider::Ollama) {
    auto settings = database::SettingsRepository::get_settings(env.pool);
    if (!settings) {
      VL_INFO(kBackgroundTaskTarget, "Failed to retrieve Ollama endpoint: {}, using default", settings.error().text());
    } else if (*settings) {
      connection.ollama_endpoint = (*settings)->ollamaEndpoint;
    }
  }

  if (*provider == LLMProvider::CustomOpenAI) {
    auto config = database::SettingsRepository::get_custom_openai_config(env.pool);
    if (!config) return std::unexpected(fmt::format("Failed to retrieve custom OpenAI config: {}", config.error().text()));
    if (!*config) return std::unexpected("Custom OpenAI provider selected but no configuration found");
    auto& c = **config;
    VL_INFO(kBackgroundTaskTarget, "✓ Using custom OpenAI endpoint: {}", c.endpoint);
    connection.custom_endpoint = c.endpoint;
    // A key is optional for a custom endpoint: an absent one becomes an empty string and the run
    // goes on.
    connection.api_key = c.apiKey.value_or("");
    platform::secure_zero(c.apiKey);
    // A negative limit is dropped before the cast, since -1 would become 4294967295 as an unsigned
    // 32-bit value.
    if (c.maxTokens && *c.maxTokens >= 0) connection.max_tokens = static_cast<std::uint32_t>(*c.maxTokens);
    connection.temperature = c.temperature;
    connection.top_p = c.topP;
  }

  std::optional<std::uint64_t> context_size;
  // Has to follow the Ollama settings step, because the context lookup is given that endpoint. An
  // Ollama context of 4096 yields a threshold of 3796 and a context_size of 4096; a hosted
  // provider yields 100000 and leaves context_size empty.
  const std::uint64_t threshold =
      token_threshold(*provider, in.model_name, connection.ollama_endpoint, backends, context_size);

  std::optional<std::filesystem::path> app_data_dir;
  // Failing to find the folder is not an error here; the connection then simply carries no
  // application data directory.
  if (auto folder = core::app_data_folder(env.paths)) app_data_dir = std::move(*folder);

  std::optional<std::string> system_prompt;
  auto prompt = database::SettingsRepository::get_summary_system_prompt(env.pool);
  if (!prompt) {
    VL_WARN(kBackgroundTaskTarget, "Failed to read summary system prompt setting: {}, using default", prompt.error().text());
  } else {
    system_prompt = std::move(*prompt);
  }

  // A client source supplied in the backends wins over the shared one. with_default_backends does
  // not fill an empty `http`, so the fallback is chosen here.
  auto client = backends.llm.http ? backends.llm.http->shared_http_client() : network::shared_http_client();
  if (!client) return std::unexpected(network::network_error_message(client.error()));

  // Built after the last step that can return an error, so run.input is either empty or complete.
  // The key is copied rather than moved, as ConnectionSettings and PreparedRun each wipe their
  // own.
  run.input.emplace(MeetingSummaryInput{
      .connection = LlmConnection{.client = std::move(*client),
                                  .provider = connection.provider,
                                  .model_name = in.model_name,
                                  .api_key = connection.api_key,
                                  .ollama_endpoint = connection.ollama_endpoint,
                                  .custom_endpoint = connection.custom_endpoint,
                                  .max_tokens = connection.max_tokens,
                                  .temperature = connection.temperature,
                                  .top_p = connection.top_p,
                                  .app_data_dir = std::move(app_data_dir)},
      .text = in.text,
      .attendees = in.attendees,
      .extra_context = in.extra_context,
      .template_id = in.template_id,
      .custom_system_prompt = std::move(system_prompt),
      .token_threshold = threshold,
      .context_size = context_size});
  return {};
}

}  // namespace

void record_summary_outcome(const SummaryRunEnvironment& env, const SummaryRunInputs& in,
                            const SummaryBackends& backends, std::expected<MeetingSummary, SummaryError> outcome,
                            double processing_time) {
  const std::string& id = in.meeting_id;
  if (!outcome) {
    // Cancellation is split off first because it has its own row status; the return keeps it from
    // also being recorded as a failure.
    if (outcome.error().kind == SummaryError::Kind::Cancelled) {
      VL_INFO(kBackgroundTaskTarget, "Summary generation was cancelled for meeting_id: {}", id);
      auto cancelled = database::SummaryRepository::cancel_and_restore_backup(env.pool, id, in.run_started);
      if (!cancelled) {
        VL_ERROR(kBackgroundTaskTarget, "Failed to update DB status to cancelled for {}: {}", id, cancelled.error().text());
      } else if (*cancelled == database::SummaryCancelOutcome::NotRunning) {
        VL_WARN(kBackgroundTaskTarget, "Cancellation not recorded for meeting_id: {}: the run had already ended or its meeting was deleted", id);
      }
      return;
    }
    mark_summary_failed(env.pool, id, in.run_started, outcome.error().message);
    return;
  }
  // Both conditions must hold. Zero chunks with some text is still stored, and so is an empty text
  // that came from 3 chunks.
  if (outcome->chunk_count == 0 && outcome->markdown.empty()) {
    mark_summary_failed(env.pool, id, in.run_started, "Summary generation failed: No content was processed.");
    return;
  }
  VL_INFO(kBackgroundTaskTarget, "✓ Successfully processed {} chunks for meeting_id: {}. Duration: {:.2f}s", outcome->chunk_count, id,
          processing_time);
  VL_INFO(kBackgroundTaskTarget, "final markdown is {}", outcome->markdown);
  // Has to run before the save, because the finished Markdown and the optional title go into the
  // same mark_completed call.
  FinishedSummary finished = finish_summary_markdown(env.pool, id, outcome->markdown, in.had_previous_summary,
                                                     in.template_id, in.attendees, backends.get_template);
  // The new title goes with the outcome: a cancel that reached the row first keeps both.
  auto saved = database::SummaryRepository::mark_completed(env.pool, id, in.run_started, finished.markdown,
                                                           static_cast<std::int64_t>(outcome->chunk_count),
                                                           processing_time, finished.meeting_title);
  // Two levels of result: an error here means the database call failed, while `written` being
  // false below means it worked but found no pending row of this run.
  if (!saved) {
    VL_ERROR(kBackgroundTaskTarget, "Failed to save completed process for {}: {}", id, saved.error().text());
    return;
  }
  if (!saved->written) {
    VL_WARN(kBackgroundTaskTarget, "Summary not saved for meeting_id: {}: {}", id, kRunNoLongerPending);
    return;
  }
  if (finished.meeting_title) {
    VL_INFO(kBackgroundTaskTarget, "Updating meeting name to '{}' for meeting_id: {}", *finished.meeting_title, id);
    // The summary is already written at this point, so a failed rename is logged and does not turn
    // the run into a failure.
    if (saved->rename_error) {
      VL_ERROR(kBackgroundTaskTarget, "Failed to update meeting name for {}: {}", id, saved->rename_error->text());
    }
  }
  VL_INFO(kBackgroundTaskTarget, "Summary completed and backup cleared for meeting_id: {}", id);
  VL_INFO(kBackgroundTaskTarget, "Summary saved successfully for meeting_id: {}", id);
}

SummaryBackends default_summary_backends() {
  SummaryBackends backends;
  backends.llm = default_llm_services();
  backends.get_template = [](const std::string& id) { return get_template(id); };
  backends.fetch_ollama_context_size = [](const std::optional<std::string>& endpoint,
                                          const std::string& model_name) -> std::expected<std::uint64_t, std::string> {
    // Of the metadata only the context size is passed on; an error keeps its text for the warning
    // in token_threshold.
    auto metadata = ollama::fetch_ollama_context_size(endpoint, model_name, ollama::SUMMARY_CONTEXT_CACHE);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    return metadata->context_size;
  };
  backends.builtin_context_size = [](const std::string& model_name) -> std::optional<std::uint64_t> {
    auto model = summary_engine::find_builtin_model(model_name);
    if (!model) return std::nullopt;
    return model->context_size;
  };
  return backends;
}

SummaryBackends with_default_backends(SummaryBackends backends) {
  // A full set of defaults is built first and its parts are moved into the gaps, so a member the
  // caller has set is kept.
  SummaryBackends defaults = default_summary_backends();
  if (!backends.llm.generate_builtin) backends.llm.generate_builtin = std::move(defaults.llm.generate_builtin);
  if (!backends.get_template) backends.get_template = std::move(defaults.get_template);
  if (!backends.fetch_ollama_context_size) {
    backends.fetch_ollama_context_size = std::move(defaults.fetch_ollama_context_size);
  }
  if (!backends.builtin_context_size) backends.builtin_context_size = std::move(defaults.builtin_context_size);
  return backends;
}

void mark_summary_failed(const database::SqlitePool& pool, std::string_view meeting_id, std::string_view run_started,
                         std::string_view message) {
  // Logged before the write, so the reason reaches the log even if the database call then fails.
  VL_ERROR(kBackgroundTaskTarget, "Processing failed for meeting_id {}: {}", meeting_id, message);
  auto written = database::SummaryRepository::mark_failed(pool, meeting_id, run_started, message);
  if (!written) {
    VL_ERROR(kBackgroundTaskTarget, "Failed to update DB status to failed for {}: {}", meeting_id, written.error().text());
    return;
  }
  if (!*written) {
    VL_WARN(kBackgroundTaskTarget, "Failure not recorded for meeting_id: {}: {}", meeting_id, kRunNoLongerPending);
    return;
  }
  VL_INFO(kBackgroundTaskTarget, "Summary generation failed and backup restored for meeting_id: {}", meeting_id);
}

void process_transcript_background(const SummaryRunEnvironment& env, const SummaryRunInputs& in,
                                   const SummaryBackends& backends, SummaryRunTicket ticket) {
  // Taken before preparation, so the stored duration includes settings reads and the context
  // lookup, but not finishing and saving the Markdown. A steady clock keeps it right when the
  // system time is changed.
  const auto started = std::chrono::steady_clock::now();
  VL_INFO(kBackgroundTaskTarget, "Starting background processing for meeting_id: {}", in.meeting_id);

  PreparedRun run;
  // On failure the row is written while `ticket` is still held; the registration ends only when
  // the function returns.
  if (auto prepared = prepare_run(env, in, backends, run); !prepared) {
    mark_summary_failed(env.pool, in.meeting_id, in.run_started, prepared.error());
    return;
  }

  // Dereferencing run.input relies on prepare_run having succeeded, since it returns success only
  // after filling it. The token comes from the ticket, so a cancel request in the registry reaches
  // the processor.
  auto outcome = generate_meeting_summary(*run.input, backends.get_template,
                                          emit_summary_progress(env.events, in.meeting_id), ticket.token(),
                                          backends.llm);
  const double processing_time =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  record_summary_outcome(env, in, backends, std::move(outcome), processing_time);
  // Only now may another run of the meeting start: its reset of the row cannot mix
  // with this run's outcome. (On an early return or an exception the ticket's own end
  // does the same.)
  ticket.release();
}

void process_transcript_background(const SummaryRunEnvironment& env, const SummaryRunInputs& in,
                                   const SummaryBackends& backends, SummaryCancellationRegistry& registry) {
  auto ticket = registry.register_cancellation_token(in.meeting_id);
  if (!ticket) {
    // The row is deliberately not marked failed here: another run of this meeting is still
    // registered and will write its own outcome.
    VL_WARN(kBackgroundTaskTarget, "Not starting a second summary run for meeting_id: {}", in.meeting_id);
    return;
  }
  // Must precede the run itself: until the entry has a start time, cancel_summary_generation
  // reports no active run and requests no stop.
  ticket->set_run_started(in.run_started);
  process_transcript_background(env, in, backends, std::move(*ticket));
}

}  // namespace velmora::summary
