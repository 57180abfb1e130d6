// The Ollama commands: a model's context size.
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

// --- Commands -----------------------------------------------------------------------

// `get_ollama_model_context`, with the default options.
void register_commands(commands::CommandTable& table);

}  // namespace velmora::ollama
