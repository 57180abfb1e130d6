// The test host's --provider-url points a hosted service at a fake server.
#include "fake_provider.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

#include <gtest/gtest.h>


namespace velmora::summary {
namespace {

using velmora::testing::TestHost;

// Each provider gets its own fake server, so the request counts show which one a call reached, and
// the recorded path shows how the base URL was joined.
TEST(TesthostProviderUrl, SendsHostedRequestsToTheGivenBase) {
  testing::FakeProvider openai;
  testing::FakeProvider claude;
  // The blanks around the reply are deliberate: the summary is expected back trimmed.
  openai.script({{200, testing::chat_reply(" from the fake ")}});
  claude.script({{200, R"({"content":[{"type":"text","text":"from claude"}]})"}});
  TestHost::Options options;
  // This base ends in a slash and the first does not. The path checked below is still
  // "/v1/messages", with no doubled slash.
  options.extra_args = {"--provider-url", "openai=" + openai.base_url(), "--provider-url",
                        "claude=" + claude.base_url() + "/"};
  // Keeps a proxy set in the environment from taking requests meant for the local fake servers.
  options.env = {{"no_proxy", "*"}};
  TestHost host(options);

  core::Json args = {{"provider", "openai"}, {"model", "gpt-4o-mini"}, {"apiKey", "sk-1"},
                     {"systemPrompt", "S"},  {"userPrompt", "U"}};
  EXPECT_EQ(host.invoke("main", "testhost_generate_summary", args), core::Json({{"ok", "from the fake"}}));
  ASSERT_EQ(openai.request_count(), 1u);
  EXPECT_EQ(openai.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(openai.requests()[0].header("Authorization"), "Bearer sk-1");

  // The capital letter shows that the provider name need not match the option's lower-case
  // "claude".
  args["provider"] = "Claude";
  EXPECT_EQ(host.invoke("main", "testhost_generate_summary", args), core::Json({{"ok", "from claude"}}));
  ASSERT_EQ(claude.request_count(), 1u);
  EXPECT_EQ(claude.requests()[0].path, "/v1/messages");

  args["provider"] = "gemini";
  EXPECT_EQ(host.invoke("main", "testhost_generate_summary", args),
            core::Json({{"err", "Unsupported LLM provider: gemini"}}));
}

TEST(TesthostProviderUrl, RefusesUnknownNames) {
  velmora::testing::TempDir dir;
  // Two names outside the accepted four, then a name without "=", then one with an empty URL. All
  // must end the program with status 2 and the same usage message.
  for (const char* value : {"gemini=http://127.0.0.1:1", "ollama=http://127.0.0.1:1", "openai", "openai="}) {
    auto result = velmora::testing::run_process(
        {VELMORA_TESTHOST_PATH, "--data-dir", (dir / "data").string(), "--provider-url", value});
    EXPECT_EQ(result.exit_status, 2) << value;
    EXPECT_NE(result.err.find("--provider-url needs NAME=URL with NAME one of openai, claude, groq, openrouter"),
              std::string::npos)
        << value << ": " << result.err;
  }
}

}  // namespace
}  // namespace velmora::summary
