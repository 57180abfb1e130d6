// The summary providers and their parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velmora::summary {

// In their fixed order (the order is the member's number).
enum class LLMProvider {
  OpenAI,
  Claude,
  Groq,
  Ollama,
  OpenRouter,
  BuiltInAI,
  CustomOpenAI,
};

// The names a provider goes by.
struct LLMProviderNames {
  // The stored id: "openai", "claude", "groq", "ollama", "openrouter", "builtin-ai",
  // "custom-openai".
  const char* id;
  // The member's name, the provider's display form in the processor's log lines:
  // "OpenAI", ..., "BuiltInAI", "CustomOpenAI".
  const char* member_name;
  // The name in the language-model client's log lines: "OpenAI", "Claude", "Groq",
  // "Ollama", "OpenRouter", "Built-in AI", "Custom OpenAI".
  const char* client_name;
};

// The names of `provider` (empty texts for a value outside the enumeration).
const LLMProviderNames& llm_provider_names(LLMProvider provider);

inline const char* llm_provider_id(LLMProvider provider) { return llm_provider_names(provider).id; }
inline const char* llm_provider_member_name(LLMProvider provider) { return llm_provider_names(provider).member_name; }

// Lower-cases `text` (full Unicode lower-casing, no trimming) and matches it exactly
// against the ids and the aliases "local-llama" and "localllama" of BuiltInAI.
// Anything else is "Unsupported LLM provider: {}" with `text` as given.
std::expected<LLMProvider, std::string> parse_llm_provider(std::string_view text);

}  // namespace velmora::summary
