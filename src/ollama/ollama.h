// The Ollama commands: a model's context size, deletion, the model list (with the
// `ollama list` fallback) and the pull with its progress events.
//
// Every operation blocks (requests, the `ollama` program): call from the runtime's
// blocking pool, as task commands run. Log records go out under "app_lib::ollama::ollama".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.h"
#include "core/events.h"
#include "core/json.h"
#include "network/policy.h"
#include "ollama/options.h"

namespace velmora::ollama {

// --- Context size -------------------------------------------------------------------

// The context size of `model_name` through `fetch_ollama_context_size` with the command's
// own cache (`COMMAND_CONTEXT_CACHE`); never fails: a failed lookup is logged as a
// warning and answers 4000.
std::uint64_t get_ollama_model_context(const std::string& model_name, const std::optional<std::string>& endpoint,
                                       const OllamaOptions& options = default_ollama_options());

// --- Deletion -----------------------------------------------------------------------

// Asks the server at `endpoint` (absent: the default; blank counts as given) to delete
// the model: DELETE api/delete, limited to `options.delete_timeout`. Nothing on a 2xx
// status, else the error text.
std::expected<void, std::string> delete_ollama_model(const std::string& model_name,
                                                     const std::optional<std::string>& endpoint,
                                                     const OllamaOptions& options = default_ollama_options());

// --- Model list ---------------------------------------------------------------------

// One model as the server lists it (`api/tags`).
struct OllamaApiModel {
  std::string name;
  std::string model;
  std::string modified_at;
  std::uint64_t size = 0;
};

// One model as the front end sees it: {"name", "id", "size", "modified"} in this order.
struct OllamaModel {
  std::string name;
  std::string id;
  std::string size;
  std::string modified;

  bool operator==(const OllamaModel&) const = default;
};
void to_json(core::Json& json, const OllamaModel& model);

// The failure texts of the list.
std::string ollama_list_timeout_text();
std::string ollama_list_network_text(std::string_view detail);
std::string ollama_list_server_text(std::string_view detail);
std::string ollama_list_no_models_text();
std::string ollama_list_parse_text(std::string_view detail);

// "1023 B", "1.0 KB", "1.5 MB", "4.3 GB" (1 KB = 1,024 bytes; one decimal).
std::string format_model_size(std::uint64_t bytes);

// Why one attempt at the list failed.
struct OllamaTagsError {
  enum class Kind {
    Failed,
    NotFound,  // the server answered 404: it has no list to give, asking again is useless
  };
  Kind kind = Kind::Failed;
  std::string text;  // the attempt's text, as the command answers it
};

// One GET of api/tags under `base`, limited to `timeout` (and given up when `stop`
// fires), read up to 8 MiB. The list (possibly empty) or the attempt's error.
std::expected<std::vector<OllamaApiModel>, OllamaTagsError> fetch_ollama_tags(
    const network::Url& base, std::chrono::milliseconds timeout, const OllamaOptions& options,
    std::stop_token stop = {});

// Runs `ollama list` (found on `options.search_path`, else PATH) and reads its table.
std::expected<std::vector<OllamaModel>, std::string> list_ollama_models_via_cli(
    const OllamaOptions& options = default_ollama_options());

// Reads the table that `ollama list` prints (header line first).
std::vector<OllamaModel> parse_ollama_cli_table(std::string_view output);

// The models of the server at `endpoint` (absent or blank: the default), falling back
// to `ollama list` when the server cannot be asked and the endpoint names this machine
// explicitly. The server is asked up to three times, with waits of
// `options.list_retry_wait` and twice that between the attempts; an attempt of kind
// NotFound ends at once with its text. The attempts and waits together stop at
// `options.list_deadline` (each attempt gets the smaller of `options.list_attempt_timeout`
// and the time left); a failure at or after it gives `ollama_list_timeout_text()`, with
// no fallback.
std::expected<std::vector<OllamaModel>, std::string> get_ollama_models(
    const std::optional<std::string>& endpoint, const OllamaOptions& options = default_ollama_options());

// --- Pull ---------------------------------------------------------------------------

inline constexpr const char* OLLAMA_PROGRESS_EVENT = "ollama-model-download-progress";
inline constexpr const char* OLLAMA_COMPLETE_EVENT = "ollama-model-download-complete";
inline constexpr const char* OLLAMA_ERROR_EVENT = "ollama-model-download-error";

// The names of the models whose pull is running (process-wide).
std::set<std::string> downloading_models();

// Makes the server at `endpoint` (absent or blank: the default) download the model,
// sending progress, completion and error events to all windows through `events`.
// Returns when the pull has ended. A second pull of a model whose pull is running is
// refused at once, without an event.
std::expected<void, std::string> pull_ollama_model(const std::string& model_name,
                                                   const std::optional<std::string>& endpoint,
                                                   core::EventSink& events,
                                                   const OllamaOptions& options = default_ollama_options());

// --- Commands -----------------------------------------------------------------------

// `get_ollama_model_context`, `delete_ollama_model`, `get_ollama_models` and
// `pull_ollama_model`, with the default options.
void register_commands(commands::CommandTable& table);

}  // namespace velmora::ollama
