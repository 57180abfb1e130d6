// The settings commands through velmora-testhost, as the settings page calls them, with
// keys encrypted under the master key in the test session's keyring.
#include <gtest/gtest.h>

#include "database/db_test_support.h"
#include "support/testhost.h"

namespace velmora::api {
namespace {

using velmora::testing::TestHost;

// Drives the settings commands through a TestHost and compares the JSON that comes back: an object
// holding "ok" with the result, or "err" with a message. Each test gets its own host, and SetUp
// creates an empty database in it before any settings command runs. The tests send their commands
// through call(), which also searches the dumped answer for the two sample keys. Within a test the
// steps build on each other, since later reads and checks depend on what earlier saves stored.
core::Json ok(core::Json value) { return core::Json{{"ok", std::move(value)}}; }

class SettingsThroughTheHost : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no settings command runs without
  // a database.
  void SetUp() override { ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), ok(nullptr)); }
  // Every answer must be free of key text.
  core::Json call(const std::string& command, const core::Json& args = core::Json::object()) {
    core::Json answer = host.invoke("main", command, args);
    std::string text = core::dump_json(answer);
    // A test that types another key must add it to this list, or its leak would go unnoticed.
    for (const char* key : {"sk-host-openai-9f8e7d6c", "sk-host-custom-1a2b3c4d"}) {
      // EXPECT and not ASSERT, because the fatal macros return without a value and do not compile
      // in a function that returns one.
      EXPECT_EQ(text.find(key), std::string::npos) << command << " answered " << text;
    }
    return answer;
  }
  // GoogleTest builds a new fixture for each test, so settings saved in one test are not seen by
  // the next.
  TestHost host;
};

TEST_F(SettingsThroughTheHost, ModelConfigRoundTrip) {
  EXPECT_EQ(call("api_save_model_config", {{"provider", "openai"},
                                           {"model", "gpt-4o"},
                                           {"whisperModel", "large-v3"},
                                           {"apiKey", "sk-host-openai-9f8e7d6c"},
                                           {"ollamaEndpoint", nullptr}}),
            ok({{"status", "success"}, {"message", "Model configuration saved successfully"}}));
  // The answer has a hasApiKey flag where the save had apiKey. The whole object is compared, so an
  // added or renamed field fails here too.
  EXPECT_EQ(call("api_get_model_config"), ok({{"provider", "openai"},
                                               {"model", "gpt-4o"},
                                               {"whisperModel", "large-v3"},
                                               {"hasApiKey", true},
                                               {"ollamaEndpoint", nullptr}}));
  EXPECT_EQ(call("api_get_provider_key_statuses"),
            ok({{"claude", false}, {"groq", false}, {"openai", true}, {"openrouter", false}}));

  // This save leaves out apiKey altogether, where the first one passed a null ollamaEndpoint: both
  // optional arguments may be absent or null.
  EXPECT_EQ(call("api_save_model_config", {{"provider", "ollama"},
                                           {"model", "llama3.2"},
                                           {"whisperModel", "large-v3"},
                                           {"ollamaEndpoint", "HTTP://LOCALHOST:11434"}})["ok"]["status"],
            "success");
  EXPECT_EQ(call("api_get_model_config")["ok"]["ollamaEndpoint"], "http://localhost:11434/");
  // The same plain-HTTP scheme and port as above, refused because the host is not a loopback name.
  EXPECT_EQ(call("api_save_model_config", {{"provider", "ollama"},
                                           {"model", "llama3.2"},
                                           {"whisperModel", "large-v3"},
                                           {"ollamaEndpoint", "http://ollama.example.com:11434"}}),
            core::Json({{"err", "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints."}}));

  // The key is deleted by provider name, although ollama is the active provider by now.
  EXPECT_EQ(call("api_delete_api_key", {{"provider", "openai"}}), ok(nullptr));
  EXPECT_EQ(call("api_get_provider_key_statuses")["ok"]["openai"], false);
  // A 32-bit integer where text is wanted is refused before the handler.
  EXPECT_TRUE(call("api_delete_api_key", {{"provider", 5}}).contains("err"));

  // The stored key is a stored secret, never the text that was typed.
  EXPECT_EQ(call("api_save_model_config", {{"provider", "openai"},
                                           {"model", "gpt-4o"},
                                           {"whisperModel", "large-v3"},
                                           {"apiKey", "sk-host-openai-9f8e7d6c"}})["ok"]["status"],
            "success");
  // Reads the host's database file directly, because no command returns the stored column. The key
  // was deleted above, so the save just before this is what fills it again.
  auto pool = database::testing::open_test_database(host.data_dir());
  EXPECT_TRUE(database::testing::scalar_text(pool, "SELECT openaiApiKey FROM settings").starts_with("enc:v1:"));
}

TEST_F(SettingsThroughTheHost, CustomEndpointRoundTrip) {
  // With nothing saved yet the answer is a successful null, not an error.
  EXPECT_EQ(call("api_get_custom_openai_config"), ok(nullptr));
  EXPECT_EQ(call("api_save_custom_openai_config", {{"endpoint", " https://LLM.example.com/v1 "},
                                                   {"apiKey", "sk-host-custom-1a2b3c4d"},
                                                   {"model", " mixtral "},
                                                   {"maxTokens", 2048},
                                                   {"temperature", 0.7},
                                                   {"topP", nullptr}}),
            ok({{"status", "success"}, {"message", "Custom OpenAI configuration saved successfully"}}));
  // Blanks around the endpoint and the model are gone and the host is in lower case, while the
  // path "/v1" stays without a trailing slash.
  EXPECT_EQ(call("api_get_custom_openai_config"), ok({{"endpoint", "https://llm.example.com/v1"},
                                                       {"hasApiKey", true},
                                                       {"model", "mixtral"},
                                                       {"maxTokens", 2048},
                                                       {"temperature", 0.7},
                                                       {"topP", nullptr}}));
  // Argument types are the command table's: a fraction is no 32-bit integer.
  EXPECT_TRUE(call("api_save_custom_openai_config",
                   {{"endpoint", "https://llm.example.com"}, {"model", "m"}, {"maxTokens", 2.5}})
                  .contains("err"));
  // Here 1.5 has the right type, so it passes the argument check and is turned down by the range
  // rule with its own message.
  EXPECT_EQ(call("api_save_custom_openai_config", {{"endpoint", "https://llm.example.com"}, {"model", "m"}, {"topP", 1.5}}),
            core::Json({{"err", "Top P must be between 0.0 and 1.0"}}));
  // The custom key is stored at this point, yet the flag is false, because it speaks for the
  // active provider only.
  EXPECT_EQ(call("api_get_model_config")["ok"]["hasApiKey"], false);  // the active provider is still the default
  EXPECT_EQ(call("api_save_model_config",
                 {{"provider", "custom-openai"}, {"model", "mixtral"}, {"whisperModel", "large-v3"}})["ok"]["status"],
            "success");
  // The save above carried no key, so the flag turns true from the key stored earlier with the
  // custom endpoint.
  EXPECT_EQ(call("api_get_model_config")["ok"]["hasApiKey"], true);
}

TEST_F(SettingsThroughTheHost, LinksGoToTheHostsStandInBrowser) {
  // The double quotes in the address are percent-encoded on the way, so x="1" is recorded as
  // x=%221%22 below.
  EXPECT_EQ(call("open_external_url", {{"url", "https://example.com/help?topic=keys&x=\"1\""}}), ok(nullptr));
  EXPECT_EQ(call("open_external_url", {{"url", "file:///etc/passwd"}}),
            core::Json({{"err", "Refusing to open non-web URL scheme: file"}}));
  // Comparing the whole list also shows that the refused file address was never handed on.
  EXPECT_EQ(call("testhost_opened_urls"), ok(core::Json::array({"https://example.com/help?topic=keys&x=%221%22"})));
}

}  // namespace
}  // namespace velmora::api
