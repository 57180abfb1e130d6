// The custom endpoint's settings commands on a real database file; the connection test
// against a fake service on 127.0.0.1.
#include <gtest/gtest.h>

#include "api/custom_openai_commands.h"
#include "database/repositories/settings_repository.h"
#include "settings_test_support.h"

namespace velmora::api {
namespace {

using database::CustomOpenAIConfig;

using namespace std::chrono_literals;
using database::SettingsRepository;
using testing::exec_or_fail;

class CustomOpenAITest : public testing::SettingsTest {
 protected:
  std::expected<core::Json, std::string> save(const std::string& endpoint, std::optional<std::string> key,
                                              const std::string& model = "gpt-x",
                                              std::optional<std::int32_t> max_tokens = std::nullopt,
                                              std::optional<float> temperature = std::nullopt,
                                              std::optional<float> top_p = std::nullopt) {
    return api_save_custom_openai_config(state(), endpoint, key, model, max_tokens, temperature, top_p);
  }
  std::expected<core::Json, std::string> test(const std::string& endpoint, std::optional<std::string> key,
                                              const std::string& model = "gpt-x",
                                              std::chrono::milliseconds limit = 2000ms) {
    return api_test_custom_openai_connection(state(), endpoint, key, model, limit);
  }
  std::optional<CustomOpenAIConfig> stored() {
    auto config = SettingsRepository::get_custom_openai_config(pool());
    EXPECT_TRUE(config) << config.error().text();
    return config ? *config : std::nullopt;
  }
};

TEST_F(CustomOpenAITest, SaveChecksInOrderAndStoresNothingOnARefusal) {
  struct Case {
    std::string endpoint;
    std::string model;
    std::optional<std::int32_t> max_tokens;
    std::optional<float> temperature;
    std::optional<float> top_p;
    const char* result;  // the error, or the stored endpoint
    bool saved;
  };
  const Case cases[] = {
      {"", "m", 0, 5.0f, 3.0f, "Endpoint URL is required", false},
      {" \t ", "m", std::nullopt, std::nullopt, std::nullopt, "Endpoint URL is required", false},
      {"https://api.example.com/v1", " ", 0, 5.0f, std::nullopt, "Model name is required", false},
      {"ftp://api.example.com/v1", "m", std::nullopt, 5.0f, std::nullopt,
       "Only HTTP and HTTPS endpoints are supported.", false},
      {"http://api.example.com/v1", "m", std::nullopt, std::nullopt, std::nullopt,
       "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints.", false},
      {"https://user:secret@api.example.com/v1", "m", std::nullopt, std::nullopt, std::nullopt,
       "Endpoint URLs cannot contain embedded credentials.", false},
      {"https://api.example.com/v1?key=1", "m", std::nullopt, std::nullopt, std::nullopt,
       "The endpoint URL is invalid.", false},
      {"https://api.example.com/v1#x", "m", std::nullopt, std::nullopt, std::nullopt, "The endpoint URL is invalid.",
       false},
      {"https://192.168.1.20/v1", "m", std::nullopt, std::nullopt, std::nullopt,
       "The endpoint resolves to a blocked network address.", false},
      {"https://api.example.com", "m", std::nullopt, 2.01f, std::nullopt, "Temperature must be between 0.0 and 2.0",
       false},
      {"https://api.example.com", "m", std::nullopt, -0.5f, std::nullopt, "Temperature must be between 0.0 and 2.0",
       false},
      {"https://api.example.com", "m", 0, 1.0f, 1.01f, "Top P must be between 0.0 and 1.0", false},
      {"https://api.example.com", "m", 0, 1.0f, -0.01f, "Top P must be between 0.0 and 1.0", false},
      {"https://api.example.com", "m", 0, 1.0f, 1.0f, "Max tokens must be at least 1", false},
      {"https://api.example.com", "m", -20, std::nullopt, std::nullopt, "Max tokens must be at least 1", false},
      {"https://api.example.com", "m", 1, 0.0f, 0.0f, "https://api.example.com/", true},
      {"https://api.example.com", "m", 2147483647, 2.0f, 1.0f, "https://api.example.com/", true},
      {"http://127.0.0.1:8080/v1", "m", std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:8080/v1", true},
      {"http://LOCALHOST:8080", "m", std::nullopt, std::nullopt, std::nullopt, "http://localhost:8080/", true},
      {"  HTTPS://API.Example.com:443/v1/  ", "m", std::nullopt, std::nullopt, std::nullopt,
       "https://api.example.com/v1/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " temperature " + std::to_string(c.temperature.value_or(-1)));
    exec_or_fail(pool(), "DELETE FROM settings");
    auto saved = save(c.endpoint, "sk-0001", c.model, c.max_tokens, c.temperature, c.top_p);
    if (!c.saved) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.result);
      EXPECT_EQ(column("COUNT(*)"), "0");
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(core::dump_json(*saved),
              R"({"status":"success","message":"Custom OpenAI configuration saved successfully"})");
    auto config = stored();
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, (CustomOpenAIConfig{c.result, "sk-0001", "m", c.max_tokens, c.temperature, c.top_p}));
  }
}

TEST_F(CustomOpenAITest, TheStoredKeyIsKeptReplacedButNeverRemoved) {
  ASSERT_TRUE(save("https://llm.example.com/v1", "  sk a b  ", "  mixtral  ", 512, 0.5f, 0.75f));
  EXPECT_EQ(stored()->apiKey, "  sk a b  ");
  EXPECT_EQ(stored()->model, "mixtral");
  EXPECT_NE(column("customOpenAIConfig").find(R"("apiKey":"enc:v1:)"), std::string::npos);

  for (std::optional<std::string> unchanged : {std::optional<std::string>(), std::optional<std::string>(""),
                                               std::optional<std::string>(" \n ")}) {
    ASSERT_TRUE(save("https://llm.example.com/v2", unchanged, "mixtral"));
    EXPECT_EQ(stored()->apiKey, "  sk a b  ");
    EXPECT_EQ(stored()->endpoint, "https://llm.example.com/v2");
    EXPECT_EQ(stored()->maxTokens, std::nullopt);  // every save writes the whole record
  }
  ASSERT_TRUE(save("https://llm.example.com/v2", "sk-replaced"));
  EXPECT_EQ(stored()->apiKey, "sk-replaced");

  // Without a key and with nothing stored, the record has none.
  exec_or_fail(pool(), "UPDATE settings SET customOpenAIConfig = NULL");
  ASSERT_TRUE(save("https://llm.example.com/v2", std::nullopt));
  EXPECT_EQ(stored()->apiKey, std::nullopt);

  // A stored key that cannot be read is not silently dropped.
  exec_or_fail(pool(), R"(UPDATE settings SET customOpenAIConfig = '{"endpoint":"e","apiKey":"enc:v1:!!","model":"m"}')");
  auto kept = save("https://llm.example.com/v3", std::nullopt);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "Failed to load the existing custom provider configuration");
  ASSERT_TRUE(save("https://llm.example.com/v3", "sk-fresh"));
  EXPECT_EQ(stored()->apiKey, "sk-fresh");

  lose_credential_store();
  auto unencrypted = save("https://llm.example.com/v4", "sk-new");
  ASSERT_FALSE(unencrypted);
  EXPECT_TRUE(unencrypted.error().starts_with(
      "Failed to save custom OpenAI configuration: encountered unexpected or invalid data: secret encryption error: "))
      << unencrypted.error();
}

TEST_F(CustomOpenAITest, SavingCreatesTheRowOrLeavesTheActiveProvider) {
  exec_or_fail(pool(), "DELETE FROM settings");
  ASSERT_TRUE(save("https://llm.example.com", std::nullopt, " llama-70b "));
  EXPECT_EQ(column("provider || '|' || model || '|' || whisperModel"), "custom-openai|llama-70b|large-v3");

  ASSERT_TRUE(SettingsRepository::save_model_config(pool(), "groq", "llama3", "base", std::nullopt));
  ASSERT_TRUE(save("https://llm.example.com", std::nullopt, "other"));
  EXPECT_EQ(column("provider || '|' || model || '|' || whisperModel"), "groq|llama3|base");
}

TEST_F(CustomOpenAITest, GetAnswersThePresenceOfTheKeyNeverTheKey) {
  auto nothing = api_get_custom_openai_config(state());
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);

  ASSERT_TRUE(save("https://llm.example.com/v1", "sk-secret-0042", "mixtral", 4096, 0.7f, 0.95f));
  auto read = api_get_custom_openai_config(state());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(core::dump_json(core::Json(**read)),
            R"({"endpoint":"https://llm.example.com/v1","hasApiKey":true,"model":"mixtral","maxTokens":4096,"temperature":0.7,"topP":0.95})");

  exec_or_fail(pool(), R"(UPDATE settings SET customOpenAIConfig = '{"endpoint":"e","apiKey":"  ","model":"m"}')");
  EXPECT_EQ(core::dump_json(core::Json(**api_get_custom_openai_config(state()))),
            R"({"endpoint":"e","hasApiKey":false,"model":"m","maxTokens":null,"temperature":null,"topP":null})");

  exec_or_fail(pool(), R"(UPDATE settings SET customOpenAIConfig = '{"endpoint":"e","model":"m","maxTokens":2.5}')");
  auto bad = api_get_custom_openai_config(state());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with(
      "Failed to get custom OpenAI configuration: encountered unexpected or invalid data: Invalid JSON in "
      "customOpenAIConfig: "))
      << bad.error();
}

class ConnectionTest : public CustomOpenAITest {
 protected:
  testing::RecordingServer server;
};

constexpr const char* kReply = R"({"choices":[{"message":{"role":"assistant","content":"Hi"}}]})";

TEST_F(ConnectionTest, SendsOneTinyChatRequestWithTheKeyItChose) {
  server.answer(200, kReply);
  ASSERT_TRUE(save(server.base_url() + "/v1", "sk-stored-7"));

  struct Case {
    const char* label;
    std::optional<std::string> given;
    const char* authorization;
  };
  const Case cases[] = {
      {"given key wins", "  sk-given-1 \t", "Bearer sk-given-1"},
      {"stored key", std::nullopt, "Bearer sk-stored-7"},
      {"blank given key", "   ", "Bearer sk-stored-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = test(server.base_url() + "/v1/", c.given, " model with blanks ");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(core::dump_json(*answer),
              R"({"status":"success","message":"Connection successful and response validated","http_status":200})");
    auto request = server.received().back();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), c.authorization);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    auto body = core::parse_json(request.body).value();
    EXPECT_EQ(body, core::parse_json(R"({"model":" model with blanks ","messages":[{"role":"user","content":"Hi"}],
                                         "max_tokens":5})")
                        .value());
  }

  ASSERT_TRUE(SettingsRepository::delete_api_key(pool(), "custom-openai"));
  ASSERT_TRUE(test(server.base_url(), std::nullopt));
  EXPECT_FALSE(server.received().back().has("Authorization"));
  EXPECT_EQ(server.received().back().path, "/chat/completions");
  // The test stores nothing.
  EXPECT_EQ(stored()->endpoint, server.base_url() + "/v1");
}

// The stored key belongs to the stored endpoint's origin (scheme, host and port): a blank
// key never sends it, nor carries it over, to another one.
TEST_F(ConnectionTest, TheStoredKeyGoesOnlyToItsOwnOrigin) {
  testing::RecordingServer other;
  server.answer(200, kReply);
  other.answer(200, kReply);
  ASSERT_TRUE(save(server.base_url() + "/v1", "sk-SECRET-for-A"));

  // Another port of the same host is another origin: no key.
  ASSERT_TRUE(test(other.base_url() + "/v1", std::nullopt));
  ASSERT_EQ(other.received().size(), 1u);
  EXPECT_FALSE(other.received().back().has("Authorization"));
  ASSERT_TRUE(test(other.base_url(), "  "));
  EXPECT_FALSE(other.received().back().has("Authorization"));
  // Its own origin, with another path, gets it.
  ASSERT_TRUE(test(server.base_url() + "/other/path", std::nullopt));
  EXPECT_EQ(server.received().back().header("Authorization"), "Bearer sk-SECRET-for-A");

  // Saving the same origin without a key keeps it; another origin drops it.
  ASSERT_TRUE(save(server.base_url() + "/v2", std::nullopt));
  EXPECT_EQ(stored()->apiKey, "sk-SECRET-for-A");
  ASSERT_TRUE(save(other.base_url() + "/v1", "   "));
  EXPECT_EQ(stored()->endpoint, other.base_url() + "/v1");
  EXPECT_EQ(stored()->apiKey, std::nullopt);
  EXPECT_EQ(column("customOpenAIConfig").find("apiKey\":\"enc"), std::string::npos);
  ASSERT_TRUE(test(other.base_url() + "/v1", std::nullopt));
  EXPECT_FALSE(other.received().back().has("Authorization"));
  // Going back does not bring the dropped key back.
  ASSERT_TRUE(save(server.base_url() + "/v1", std::nullopt));
  EXPECT_EQ(stored()->apiKey, std::nullopt);
  for (const auto& request : other.received()) EXPECT_FALSE(request.has("Authorization")) << request.path;
}

TEST_F(ConnectionTest, JudgesTheAnswer) {
  const std::string success = R"({"status":"success","message":"Connection successful and response validated",)";
  const std::string not_compatible =
      "Endpoint is reachable but doesn't appear to be OpenAI-compatible. Response is missing 'choices' array or "
      "'message.content' / 'message.reasoning_content' field.";
  std::string exactly_the_limit = kReply;
  exactly_the_limit.resize(kConnectionTestBodyLimit, ' ');
  struct Case {
    const char* label;
    int status;
    std::string body;
    std::string result;  // the answer's JSON, or the error
  };
  const Case cases[] = {
      {"ok", 200, kReply, success + R"("http_status":200})"},
      {"created", 201, kReply, success + R"("http_status":201})"},
      {"null content", 200, R"({"choices":[{"message":{"content":null}}]})", success + R"("http_status":200})"},
      {"reasoning only", 200, R"({"choices":[{"message":{"reasoning_content":"..."}}],"choices2":1})",
       success + R"("http_status":200})"},
      {"body of exactly the limit", 200, exactly_the_limit, success + R"("http_status":200})"},
      {"unauthorised", 401, kReply, "Connection failed with status 401 Unauthorized"},
      {"server error", 500, "{}", "Connection failed with status 500 Internal Server Error"},
      {"unknown status", 299, "{}", not_compatible},
      {"no choices", 200, R"({"choices":[]})", not_compatible},
      {"choices not a list", 200, R"({"choices":{"message":{"content":"x"}}})", not_compatible},
      {"only a later choice", 200, R"({"choices":[{"index":0},{"message":{"content":"x"}}]})", not_compatible},
      {"message not an object", 200, R"({"choices":[{"message":"Hi"}]})", not_compatible},
      {"another shape", 200, R"({"object":"chat.completion","output":"Hi"})", not_compatible},
      {"an array", 200, R"([1,2])", not_compatible},
      {"not JSON", 200, "<html>hello</html>", "Endpoint is reachable but returned an invalid JSON response."},
      {"not UTF-8", 200, "{\"choices\":[{\"message\":{\"content\":\"\xff\xfe\"}}]}",
       "The server response could not be read."},
      {"too large, error status", 500, std::string(kConnectionTestBodyLimit + 1, 'x'),
       "The server response exceeded the 1048576-byte safety limit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server.answer(c.status, c.body);
    auto answer = test(server.base_url(), "sk-1");
    EXPECT_EQ(answer ? core::dump_json(*answer) : answer.error(), c.result);
  }
}

TEST_F(ConnectionTest, FailsWithoutAnAnswer) {
  struct Case {
    const char* label;
    std::string endpoint;
    std::optional<std::string> key;
    const char* error;
  };
  server.answer(200, kReply, 1500ms);
  const Case cases[] = {
      {"stall past the limit", server.base_url(), "sk-1", "Connection timed out. Please check the endpoint URL."},
      {"closed port", testing::closed_port_url(), "sk-1",
       "Could not connect to endpoint. Please verify the URL is correct and the server is running."},
      {"empty endpoint", "", "sk-1", "The endpoint URL is invalid."},
      {"private address", "https://10.1.2.3/v1", "sk-1", "The endpoint resolves to a blocked network address."},
      {"plain http elsewhere", "http://llm.example.com/v1", "sk-1",
       "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints."},
      {"line break in the key", server.base_url(), "sk-1\r\nX-Injected: yes",
       "Connection failed: invalid value for header Authorization: control character 0x0d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = test(c.endpoint, c.key, "m", 300ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(server.received().size(), 1u);  // only the stalled request arrived
}

TEST_F(ConnectionTest, AStoredKeyThatCannotBeReadSendsNothing) {
  exec_or_fail(pool(), R"(INSERT INTO settings (id, provider, model, whisperModel, customOpenAIConfig)
                          VALUES ('1', 'custom-openai', 'm', 'large-v3',
                                  '{"endpoint":"e","apiKey":"enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","model":"m"}'))");
  auto answer = test(server.base_url(), std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not access the stored custom provider credential");
  exec_or_fail(pool(), "UPDATE settings SET customOpenAIConfig = 'not json'");
  EXPECT_EQ(test(server.base_url(), " ").error(), "Could not access the stored custom provider credential");
  EXPECT_TRUE(server.received().empty());
  // A given key needs nothing stored.
  server.answer(200, kReply);
  EXPECT_TRUE(test(server.base_url(), "sk-given"));
}

TEST(MessageHasTextContent, OnlyTheMembersPresenceCounts) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"content":"x"})", true},          {R"({"content":null})", true}, {R"({"reasoning_content":[]})", true},
      {R"({"role":"assistant"})", false},    {R"("content")", false},       {R"(["content"])", false},
      {R"({"Content":"x"})", false},
  };
  for (const auto& [text, expected] : cases) {
    auto value = core::parse_json(text).value();
    EXPECT_EQ(message_has_text_content(&value), expected) << text;
  }
  EXPECT_FALSE(message_has_text_content(nullptr));
}

}  // namespace
}  // namespace velmora::api
