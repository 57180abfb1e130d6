// The hosted model lists through velmora-testhost, as the settings page asks for them,
// with the services replaced by fakes on 127.0.0.1 (--provider-url).
#include "summary/fake_provider.h"
#include "support/testhost.h"

#include <gtest/gtest.h>

namespace velmora::network {
namespace {

using summary::testing::FakeProvider;
using velmora::testing::TestHost;

TEST(ModelListsThroughTheHost, StoredKeyAndFakeServices) {
  FakeProvider openai;
  FakeProvider openrouter;
  openai.script({{200, R"({"data":[{"id":"gpt-4o","object":"model","owned_by":"system"},)"
                       R"({"id":"whisper-1","object":"model","owned_by":"system"}]})"}});
  openrouter.script({{200, R"({"data":[{"id":"x/y","pricing":{"prompt":"0.5"}}]})"}});
  TestHost::Options options;
  options.extra_args = {"--provider-url", "openai=" + openai.base_url(), "--provider-url",
                        "openrouter=" + openrouter.base_url()};
  options.env = {{"no_proxy", "*"}};
  TestHost host(options);

  EXPECT_EQ(host.invoke("main", "get_openai_models"),
            core::Json({{"err", "state not managed for field `state` on command `get_openai_models`. You must call "
                                "`.manage()` before using this command"}}));
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), core::Json({{"ok", nullptr}}));
  // No key yet: the fallback list, and the service is not asked.
  EXPECT_EQ(host.invoke("main", "get_groq_models"),
            core::Json::parse(R"({"ok":[{"id":"llama-3.3-70b-versatile","owned_by":null}]})"));
  EXPECT_EQ(host.invoke("main", "get_anthropic_models")["ok"].size(), 4u);

  ASSERT_EQ(host.invoke("main", "api_save_model_config", {{"provider", "openai"},
                                                          {"model", "gpt-4o"},
                                                          {"whisperModel", "large-v3"},
                                                          {"apiKey", "sk-host-list-5e6f"}})["ok"]["status"],
            "success");
  EXPECT_EQ(host.invoke("main", "get_openai_models"), core::Json::parse(R"({"ok":[{"id":"gpt-4o"}]})"));
  EXPECT_EQ(host.invoke("main", "get_openai_models"), core::Json::parse(R"({"ok":[{"id":"gpt-4o"}]})"));
  ASSERT_EQ(openai.request_count(), 1u) << "the second list comes from the cache";
  EXPECT_EQ(openai.requests()[0].path, "/v1/models");
  EXPECT_EQ(openai.requests()[0].header("Authorization"), "Bearer sk-host-list-5e6f");

  EXPECT_EQ(host.invoke("main", "get_openrouter_models"),
            core::Json::parse(R"({"ok":[{"id":"x/y","name":"Unknown","context_length":null,)"
                              R"("prompt_price":"0.5","completion_price":null}]})"));
  ASSERT_EQ(openrouter.request_count(), 1u);
  EXPECT_EQ(openrouter.requests()[0].path, "/api/v1/models");
}

}  // namespace
}  // namespace velmora::network
