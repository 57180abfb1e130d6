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

// The stored id: "openai", "claude", "groq", "ollama", "openrouter", "builtin-ai",
// "custom-openai".
const char* llm_provider_id(LLMProvider provider);

// The member's name, the provider's display form in log lines: "OpenAI", ...,
// "BuiltInAI", "CustomOpenAI".
const char* llm_provider_member_name(LLMProvider provider);

// Lower-cases `text` (full Unicode lower-casing, no trimming) and matches it exactly
// against the ids and the aliases "local-llama" and "localllama" of BuiltInAI.
// Anything else is "Unsupported LLM provider: {}" with `text` as given.
std::expected<LLMProvider, std::string> parse_llm_provider(std::string_view text);

}  // namespace velmora::summary
