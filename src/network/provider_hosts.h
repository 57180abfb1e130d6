// Where the hosted language-model services live, and the default local Ollama server.
//
// The table holds each service's base address (scheme and host, no path); callers
// append their own paths. The test host replaces bases with fake servers on loopback
// (`--provider-url NAME=URL`) and tests replace them in-process; the desktop program
// never does. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::network {

enum class HostedProvider { OpenAI, Claude, Groq, OpenRouter };

// The local Ollama server used when no Ollama endpoint is configured.
inline constexpr std::string_view DEFAULT_OLLAMA_ENDPOINT = "http://localhost:11434";

// The provider id that names the service: "openai", "claude", "groq", "openrouter".
const char* hosted_provider_id(HostedProvider provider);
// The service named by a provider id (exactly as above), or nothing.
std::optional<HostedProvider> hosted_provider_from_id(std::string_view id);

// The base address in use: the built-in one ("https://api.openai.com",
// "https://api.anthropic.com", "https://api.groq.com", "https://openrouter.ai") unless
// replaced.
std::string hosted_provider_base(HostedProvider provider);

// The base without trailing "/" followed by `path` (which starts with "/").
std::string hosted_provider_url(HostedProvider provider, std::string_view path);

// Replaces the base of one service for the rest of the process (tests and the test
// host only); an empty text restores the built-in base.
void override_hosted_provider_base(HostedProvider provider, std::string base);

}  // namespace velmora::network
