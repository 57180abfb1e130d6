/*
 * Checks the mapping between provider text and the LLMProvider enum in both directions. Parsing is
 * tried with accepted spellings and with refused ones, whose error must quote the input. The name
 * tables are then read by enum value, and each id goes back through the parser, so the two
 * directions cannot drift apart.
 */
#include "summary/service.h"

#include <gtest/gtest.h>

namespace velmora::summary {
namespace {

TEST(ParseLlmProvider, AcceptsIdsAndAliasesInAnyLetterCase) {
  const std::pair<const char*, LLMProvider> cases[] = {
      {"openai", LLMProvider::OpenAI},          {"OpenAI", LLMProvider::OpenAI},
      {"OPENAI", LLMProvider::OpenAI},          {"claude", LLMProvider::Claude},
      {"Groq", LLMProvider::Groq},              {"ollama", LLMProvider::Ollama},
      {"OpenRouter", LLMProvider::OpenRouter},  {"builtin-ai", LLMProvider::BuiltInAI},
      {"local-llama", LLMProvider::BuiltInAI},  {"LOCAL-LLAMA", LLMProvider::BuiltInAI},
      {"LocalLlama", LLMProvider::BuiltInAI},   {"custom-openai", LLMProvider::CustomOpenAI},
      {"Custom-OpenAI", LLMProvider::CustomOpenAI},
  };
  for (const auto& [text, provider] : cases) {
    auto parsed = parse_llm_provider(text);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, provider) << text;
  }
}

TEST(ParseLlmProvider, RefusesAnythingElseShowingTheTextAsGiven) {
  // Nothing is trimmed and separators count: "builtin_ai" and "local llama" fail although
  // "builtin-ai" and "local-llama" pass.
  const char* cases[] = {" openai", "openai ", "gemini", "", "open-ai", "builtin_ai", "local llama",
                         // The Kelvin sign lower-cases to "k": still no id.
                         "\u212Alaude"};
  for (const char* text : cases) {
    auto parsed = parse_llm_provider(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), std::string("Unsupported LLM provider: ") + text);
  }
  // Full lower-casing reaches beyond ASCII: "İ" never becomes a plain "i".
  EXPECT_FALSE(parse_llm_provider("OPENA\u0130").has_value());
}

TEST(LlmProviderNames, IdsMemberNamesAndClientNamesInOrder) {
  const char* ids[] = {"openai", "claude", "groq", "ollama", "openrouter", "builtin-ai", "custom-openai"};
  const char* names[] = {"OpenAI", "Claude", "Groq", "Ollama", "OpenRouter", "BuiltInAI", "CustomOpenAI"};
  const char* client_names[] = {"OpenAI", "Claude", "Groq", "Ollama", "OpenRouter", "Built-in AI", "Custom OpenAI"};
  // The index is cast to the enum, so all three arrays must follow its numeric values from 0:
  // value 5 gives "builtin-ai", "BuiltInAI" and "Built-in AI".
  for (int i = 0; i < 7; ++i) {
    auto provider = static_cast<LLMProvider>(i);
    EXPECT_STREQ(llm_provider_id(provider), ids[i]);
    EXPECT_STREQ(llm_provider_member_name(provider), names[i]);
    EXPECT_STREQ(llm_provider_names(provider).client_name, client_names[i]);
    EXPECT_EQ(parse_llm_provider(ids[i]), provider);
  }
}

}  // namespace
}  // namespace velmora::summary
