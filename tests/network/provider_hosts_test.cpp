#include "network/provider_hosts.h"

#include <gtest/gtest.h>

using namespace velmora::network;

namespace {

TEST(ProviderHosts, BuiltInBasesAndTheirReplacement) {
  const std::tuple<HostedProvider, const char*, const char*> cases[] = {
      {HostedProvider::OpenAI, "openai", "https://api.openai.com"},
      {HostedProvider::Claude, "claude", "https://api.anthropic.com"},
      {HostedProvider::Groq, "groq", "https://api.groq.com"},
      {HostedProvider::OpenRouter, "openrouter", "https://openrouter.ai"},
  };
  for (const auto& [provider, id, base] : cases) {
    EXPECT_STREQ(hosted_provider_id(provider), id);
    EXPECT_EQ(hosted_provider_from_id(id), provider) << id;
    EXPECT_EQ(hosted_provider_base(provider), base) << id;
    EXPECT_EQ(hosted_provider_url(provider, "/v1/models"), std::string(base) + "/v1/models") << id;

    override_hosted_provider_base(provider, "http://127.0.0.1:4000//");
    EXPECT_EQ(hosted_provider_base(provider), "http://127.0.0.1:4000//") << id;
    EXPECT_EQ(hosted_provider_url(provider, "/v1/models"), "http://127.0.0.1:4000/v1/models") << id;
    override_hosted_provider_base(provider, "");
    EXPECT_EQ(hosted_provider_base(provider), base) << id;
  }
  for (const char* id : {"OpenAI", "ollama", "anthropic", "", "custom-openai"}) {
    EXPECT_FALSE(hosted_provider_from_id(id).has_value()) << id;
  }
  EXPECT_EQ(DEFAULT_OLLAMA_ENDPOINT, "http://localhost:11434");
}

}  // namespace
