// The settings of the Ollama operations in one record: the default server, every time
// limit and wait, where the `ollama` program is looked for, the clock of the context
// caches and the HTTP state. The commands use `default_ollama_options()`; tests shrink
// the limits, point the search path at a folder of their own and pass a `FakeClock`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.h"
#include "network/provider_hosts.h"

namespace velmora::network {
class SecureHttpState;
}

namespace velmora::ollama {

struct OllamaOptions {
  // Used when no endpoint is given (context size, deletion) or when it is blank (list, pull).
  std::string default_endpoint{network::DEFAULT_OLLAMA_ENDPOINT};

  std::chrono::milliseconds show_timeout{5'000};     // api/show, the whole request
  std::chrono::milliseconds delete_timeout{30'000};  // api/delete, the whole request
  std::chrono::milliseconds list_deadline{5'000};    // api/tags, every attempt and wait together
  std::chrono::milliseconds list_attempt_timeout{3'000};  // one api/tags request at most
  std::chrono::milliseconds list_retry_wait{300};         // before the second attempt; doubled before the third
  std::chrono::milliseconds pull_timeout{600'000};         // api/pull, connecting to the stream's end

  // Where `ollama` is searched for (a PATH-style list); nothing: the PATH variable.
  std::optional<std::string> search_path;

  // Ages of context-cache entries are measured on its monotonic time.
  std::shared_ptr<core::Clock> clock = core::system_clock();
  // The guarded clients to use; null: the process-wide state.
  network::SecureHttpState* http = nullptr;
  // Abandons a pull (and a list in progress, and kills the `ollama` program) when it fires.
  std::stop_token stop;
};

// The values the commands use.
inline OllamaOptions default_ollama_options() { return OllamaOptions{}; }

}  // namespace velmora::ollama
