/*
 * Maps each summary provider to its three fixed names in one table, and turns text back into a
 * provider by comparing it with the ids of that same table, so the two directions cannot disagree
 * on an id.
 */
#include "summary/service.h"

#include "core/unicode.h"

#include <fmt/format.h>

namespace velmora::summary {

// The entries are static constants, so the returned reference stays valid for the whole program
// and callers may keep its pointers.
const LLMProviderNames& llm_provider_names(LLMProvider provider) {
  static constexpr LLMProviderNames kOpenAI{"openai", "OpenAI", "OpenAI"};
  static constexpr LLMProviderNames kClaude{"claude", "Claude", "Claude"};
  static constexpr LLMProviderNames kGroq{"groq", "Groq", "Groq"};
  static constexpr LLMProviderNames kOllama{"ollama", "Ollama", "Ollama"};
  static constexpr LLMProviderNames kOpenRouter{"openrouter", "OpenRouter", "OpenRouter"};
  static constexpr LLMProviderNames kBuiltInAI{"builtin-ai", "BuiltInAI", "Built-in AI"};
  static constexpr LLMProviderNames kCustomOpenAI{"custom-openai", "CustomOpenAI", "Custom OpenAI"};
  static constexpr LLMProviderNames kUnknown{"", "", ""};
  switch (provider) {
    case LLMProvider::OpenAI: return kOpenAI;
    case LLMProvider::Claude: return kClaude;
    case LLMProvider::Groq: return kGroq;
    case LLMProvider::Ollama: return kOllama;
    case LLMProvider::OpenRouter: return kOpenRouter;
    case LLMProvider::BuiltInAI: return kBuiltInAI;
    case LLMProvider::CustomOpenAI: return kCustomOpenAI;
  }
  return kUnknown;
}

// Only ids and aliases count, not the other names: "OpenAI" lower-cases to the id "openai" and
// matches, while "BuiltInAI" becomes "builtinai", which is not "builtin-ai", and is refused.
std::expected<LLMProvider, std::string> parse_llm_provider(std::string_view text) {
  const std::string lower = core::to_lower_full(text);
  // A provider missing from this list is refused even when it has names above.
  constexpr LLMProvider kAll[] = {LLMProvider::OpenAI,     LLMProvider::Claude,    LLMProvider::Groq,
                                  LLMProvider::Ollama,     LLMProvider::OpenRouter, LLMProvider::BuiltInAI,
                                  LLMProvider::CustomOpenAI};
  for (LLMProvider provider : kAll) {
    if (lower == llm_provider_id(provider)) return provider;
  }
  if (lower == "local-llama" || lower == "localllama") return LLMProvider::BuiltInAI;
  return std::unexpected(fmt::format("Unsupported LLM provider: {}", text));
}

}  // namespace velmora::summary
