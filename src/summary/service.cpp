#include "summary/service.h"

#include "core/unicode.h"

#include <fmt/format.h>

namespace velmora::summary {

const char* llm_provider_id(LLMProvider provider) {
  switch (provider) {
    case LLMProvider::OpenAI:
      return "openai";
    case LLMProvider::Claude:
      return "claude";
    case LLMProvider::Groq:
      return "groq";
    case LLMProvider::Ollama:
      return "ollama";
    case LLMProvider::OpenRouter:
      return "openrouter";
    case LLMProvider::BuiltInAI:
      return "builtin-ai";
    case LLMProvider::CustomOpenAI:
      return "custom-openai";
  }
  return "";
}

const char* llm_provider_member_name(LLMProvider provider) {
  switch (provider) {
    case LLMProvider::OpenAI:
      return "OpenAI";
    case LLMProvider::Claude:
      return "Claude";
    case LLMProvider::Groq:
      return "Groq";
    case LLMProvider::Ollama:
      return "Ollama";
    case LLMProvider::OpenRouter:
      return "OpenRouter";
    case LLMProvider::BuiltInAI:
      return "BuiltInAI";
    case LLMProvider::CustomOpenAI:
      return "CustomOpenAI";
  }
  return "";
}

std::expected<LLMProvider, std::string> parse_llm_provider(std::string_view text) {
  const std::string lower = core::to_lower_full(text);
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
