/*
 * Publishes the model operations under the names callers use and reduces the context lookup to a
 * plain number. Each table entry pairs a small lambda with descriptors for its parameters, and the
 * lambda hands the decoded values to the operation. The delete, list and pull entries return the
 * operation's own result, while the context entry cannot fail, since a failed lookup becomes the
 * default size.
 */
#include "ollama/metadata.h"
#include "ollama/ollama.h"

#include "core/log.h"

namespace velmora::ollama {
namespace {
constexpr const char* kCommandsTarget = "app_lib::ollama::ollama";
}  // namespace

std::uint64_t get_ollama_model_context(const std::string& model_name, const std::optional<std::string>& endpoint,
                                       const OllamaOptions& options) {
  VL_INFO(kCommandsTarget, "Fetching context size for model: {}", model_name);
  // A repeated call for the same model and endpoint text is answered from this cache while the
  // entry is fresh. A failure is not stored, so the next call asks the server again.
  auto metadata = fetch_ollama_context_size(endpoint, model_name, COMMAND_CONTEXT_CACHE, options);
  if (!metadata) {
    VL_WARN(kCommandsTarget, "Failed to fetch context for {}: {}. Returning default 4000", model_name, metadata.error());
    return DEFAULT_CONTEXT_SIZE;
  }
  VL_INFO(kCommandsTarget, "Model {} context size: {} tokens", model_name, metadata->context_size);
  return metadata->context_size;
}

void register_commands(commands::CommandTable& table) {
  using commands::arg;
  using commands::optional_arg;
  // Descriptors follow the lambda's parameter order: "modelName" fills the first, "endpoint" the
  // second.
  table.task(
      "get_ollama_model_context",
      [](const std::string& model_name, const std::optional<std::string>& endpoint) {
        return get_ollama_model_context(model_name, endpoint);
      },
      arg<std::string>("modelName"), optional_arg<std::string>("endpoint"));
  table.task(
      "delete_ollama_model",
      [](const std::string& model_name, const std::optional<std::string>& endpoint) {
        return delete_ollama_model(model_name, endpoint);
      },
      arg<std::string>("modelName"), optional_arg<std::string>("endpoint"));
  table.task(
      "get_ollama_models",
      [](const std::optional<std::string>& endpoint) { return get_ollama_models(endpoint); },
      optional_arg<std::string>("endpoint"));
  table.task(
      "pull_ollama_model",
      [](const std::string& model_name, const std::optional<std::string>& endpoint,
         std::reference_wrapper<core::AppHandle> app) {
        // `events` is dereferenced here, so it must be set before this command runs.
        return pull_ollama_model(model_name, endpoint, *app.get().events);
      },
      arg<std::string>("modelName"), optional_arg<std::string>("endpoint"), commands::app_handle());
}

}  // namespace velmora::ollama
