/*
 * Runs the SettingsRepository calls against a temporary SQLite file and checks both what they
 * return and what the columns really hold. A codec with a readable stored form is installed around
 * each test, so a key can be followed from a save through encryption and back through a read. The
 * codec counts its uses, which lets a test show that a path left the secret store alone. Many
 * states are written with direct SQL, because they stand for older, damaged or foreign data that
 * the save calls are not used to produce here.
 */
#include <gtest/gtest.h>

#include "database/repositories/settings_repository.h"
#include "database/secret_codec.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

using testing::exec_or_fail;
using testing::open_test_database;
using testing::scalar_text;

// A stand-in secret store: "enc:v1:" + the reversed text; can be switched to the
// key-unavailable state. Counts its uses.
class FakeCodec final : public SecretCodec {
 public:
  // Unlike a plain value, which still passes through, a prefixed value cannot be read while this
  // is false.
  bool available = true;
  // Goes up for each encryption, even a failed one, but for decryption only when the value has the
  // prefix. Zero therefore means that no secret was encrypted and no stored secret was opened.
  int uses = 0;
  std::expected<std::string, std::string> encrypt_secret(std::string_view plain) override {
    ++uses;
    if (!available) return std::unexpected(std::string("secure credential storage is unavailable"));
    return std::string(kStoredSecretPrefix) + std::string(plain.rbegin(), plain.rend());
  }
  std::expected<std::string, std::string> decrypt_if_encrypted(std::string_view value) override {
    if (!value.starts_with(kStoredSecretPrefix)) return std::string(value);
    ++uses;
    if (!available) return std::unexpected(std::string("secure credential storage is unavailable"));
    auto body = value.substr(kStoredSecretPrefix.size());
    // A reserved body that stands for damaged data: the prefix is right, yet decryption fails
    // while the store is available.
    if (body == "garbage") return std::unexpected(std::string("stored credential could not be decrypted"));
    return std::string(body.rbegin(), body.rend());
  }
};

class SettingsRepositoryTest : public ::testing::Test {
 protected:
  // The repository calls take no codec, so it must be installed before the first save or read of a
  // key.
  void SetUp() override { install_secret_codec(codec); }
  void TearDown() override { install_secret_codec(nullptr); }
  // Shared with the installed codec, so tests can switch availability and read the count while it
  // is in use.
  std::shared_ptr<FakeCodec> codec = std::make_shared<FakeCodec>();
  velmora::testing::TempDir dir;
  SqlitePool pool = open_test_database(dir.path());
};

TEST_F(SettingsRepositoryTest, CustomConfigUpsertCreatesOrTouchesOnlyItsColumn) {
  // The order is endpoint, key, model, token limit, temperature and topP. 0.5 is exact in binary,
  // so it prints as 0.5 and compares equal after the round trip.
  CustomOpenAIConfig config{"https://h/v1", "sk-123", "gpt-x", 100, 0.5f, std::nullopt};
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool, config).has_value());
  // No row existed, so the save inserted one with the provider "custom-openai", the model of the
  // configuration and a default whisperModel.
  EXPECT_EQ(scalar_text(pool, "SELECT provider || '|' || model || '|' || whisperModel FROM settings WHERE id = '1'"),
            "custom-openai|gpt-x|large-v3");
  EXPECT_EQ(scalar_text(pool, "SELECT customOpenAIConfig FROM settings"),
            R"({"endpoint":"https://h/v1","apiKey":"enc:v1:321-ks","model":"gpt-x","maxTokens":100,"temperature":0.5,"topP":null})");
  // The outer result tells whether the read worked, the inner optional whether a configuration is
  // stored. Equality with config also shows that the key came back as "sk-123".
  auto back = SettingsRepository::get_custom_openai_config(pool);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->value(), config);

  // Gives the row to another provider, so that the next save has values it could wrongly
  // overwrite.
  ASSERT_TRUE(SettingsRepository::save_model_config(pool, "ollama", "llama3", "base", std::string("http://o:1")).has_value());
  config.model = "other";
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool, config).has_value());
  // "other" went into the JSON only; the model column still says "llama3".
  EXPECT_EQ(scalar_text(pool, "SELECT provider || '|' || model || '|' || whisperModel || '|' || ollamaEndpoint FROM settings"),
            "ollama|llama3|base|http://o:1");

  // No endpoint clears a stored one.
  ASSERT_TRUE(SettingsRepository::save_model_config(pool, "ollama", "llama3", "base", std::nullopt).has_value());
  EXPECT_EQ(scalar_text(pool, "SELECT ollamaEndpoint FROM settings"), "NULL");
  auto setting = SettingsRepository::get_settings(pool);
  ASSERT_TRUE(setting.has_value() && setting->has_value());
  EXPECT_EQ((*setting)->provider, "ollama");
  EXPECT_NE((*setting)->customOpenAIConfig->find("enc:v1:"), std::string::npos);  // stored form, not decrypted
}

TEST_F(SettingsRepositoryTest, EmptyAbsentAndPlainKeysAreNeverEncryptedOrDecrypted) {
  // An empty key and an absent one are kept apart: the first is stored as "" and the second as
  // null, and neither gets the prefix.
  CustomOpenAIConfig empty_key{"e", "", "m", std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool, empty_key).has_value());
  EXPECT_NE(scalar_text(pool, "SELECT customOpenAIConfig FROM settings").find(R"("apiKey":"")"), std::string::npos);
  EXPECT_EQ(SettingsRepository::get_custom_openai_config(pool)->value().apiKey, "");

  CustomOpenAIConfig no_key{"e", std::nullopt, "m", std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool, no_key).has_value());
  EXPECT_NE(scalar_text(pool, "SELECT customOpenAIConfig FROM settings").find(R"("apiKey":null)"), std::string::npos);
  EXPECT_EQ(codec->uses, 0);

  // A key without the prefix, as plain text storage would leave it, is returned as it stands. The
  // count stays at zero because the codec counts a decryption only after it has seen the prefix.
  exec_or_fail(pool, R"(UPDATE settings SET customOpenAIConfig = '{"endpoint":"e","apiKey":"plain-old","model":"m"}')");
  EXPECT_EQ(SettingsRepository::get_custom_openai_config(pool)->value().apiKey, "plain-old");
  EXPECT_EQ(codec->uses, 0);
}

TEST_F(SettingsRepositoryTest, SecretStoreFailuresBecomeInvalidDataErrors) {
  codec->available = false;
  CustomOpenAIConfig config{"e", "sk", "m", std::nullopt, std::nullopt, std::nullopt};
  auto saved = SettingsRepository::save_custom_openai_config(pool, config);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(),
            "encountered unexpected or invalid data: secret encryption error: secure credential storage is unavailable");
  // The key is encrypted before anything is written, so a failed save leaves no half-filled row
  // behind.
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM settings"), "0");
  // An empty key needs no encryption, so this save works although the store is unavailable. It
  // also creates the row that the UPDATE below changes.
  config.apiKey = "";
  EXPECT_TRUE(SettingsRepository::save_custom_openai_config(pool, config).has_value());

  exec_or_fail(pool, R"(UPDATE settings SET openaiApiKey = 'enc:v1:xyz',
                        customOpenAIConfig = '{"endpoint":"e","apiKey":"enc:v1:yek","model":"m"}')");
  auto read = SettingsRepository::get_custom_openai_config(pool);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(),
            "encountered unexpected or invalid data: secret encryption error: secure credential storage is unavailable");
  // Presence is judged from the stored text, so the answer is available even while the key cannot
  // be read.
  EXPECT_EQ(SettingsRepository::has_api_key(pool, "openai").value(), true);  // never decrypts
  EXPECT_EQ(SettingsRepository::has_api_key(pool, "custom-openai").value(), true);

  codec->available = true;
  // With the store available again, the damaged body gives its own reason inside the same outer
  // message.
  exec_or_fail(pool, R"(UPDATE settings SET customOpenAIConfig = '{"endpoint":"e","apiKey":"enc:v1:garbage","model":"m"}')");
  EXPECT_EQ(SettingsRepository::get_custom_openai_config(pool).error().text(),
            "encountered unexpected or invalid data: secret encryption error: stored credential could not be decrypted");
  EXPECT_EQ(encrypt_secret_for_storage("").value(), "enc:v1:");  // examined by nobody: "" is encrypted too
}

TEST_F(SettingsRepositoryTest, BadStoredConfigurationsFailTheirReadsOnly) {
  // Creates the row; the UPDATE statements below would otherwise change nothing.
  ASSERT_TRUE(SettingsRepository::save_model_config(pool, "openai", "gpt", "large-v3", std::nullopt).has_value());
  struct Case {
    const char* stored;
    // Compared as a beginning only, since the parser's own detail may follow.
    const char* config_error;  // null: reads fine
    const char* key_error;
  };
  // The configuration read is strict and refuses a repeated field and a fractional maxTokens such
  // as 2.5. The key check accepts both and fails only on text that is not JSON, with a different
  // message.
  const Case cases[] = {
      {"not json", "Invalid JSON in customOpenAIConfig: ", "Invalid custom provider configuration: "},
      {R"({"endpoint":"e","endpoint":"f","model":"m","apiKey":"k"})", "Invalid JSON in customOpenAIConfig: duplicate field",
       nullptr},
      {R"({"endpoint":"e","model":"m","maxTokens":2.5})", "Invalid JSON in customOpenAIConfig: ", nullptr},
  };
  for (const auto& c : cases) {
    exec_or_fail(pool, "UPDATE settings SET customOpenAIConfig = '" + std::string(c.stored) + "'");
    auto config = SettingsRepository::get_custom_openai_config(pool);
    ASSERT_FALSE(config.has_value()) << c.stored;
    EXPECT_TRUE(config.error().message().starts_with(c.config_error)) << config.error().text();
    auto key = SettingsRepository::has_api_key(pool, "custom-openai");
    if (c.key_error) {
      ASSERT_FALSE(key.has_value());
      EXPECT_TRUE(key.error().message().starts_with(c.key_error)) << key.error().text();
    } else {
      EXPECT_TRUE(key.has_value());
    }
    // Returns the column as raw text without parsing it, so a broken configuration does not hide
    // the rest of the row.
    EXPECT_TRUE(SettingsRepository::get_settings(pool).has_value());
  }
  // A BLOB where text belongs is reported, not fatal.
  exec_or_fail(pool, "UPDATE settings SET customOpenAIConfig = x'7b7d'");
  auto blob = SettingsRepository::get_custom_openai_config(pool);
  ASSERT_FALSE(blob.has_value());
  // The bytes spell "{}", but the column type is wrong, so the error is a decoding one and not
  // invalid JSON.
  EXPECT_EQ(blob.error().kind(), DatabaseError::Kind::Decode);
}

TEST_F(SettingsRepositoryTest, HasApiKeyAnswersPerProvider) {
  EXPECT_EQ(SettingsRepository::has_api_key(pool, "openai").value(), false);  // no row
  ASSERT_TRUE(SettingsRepository::save_model_config(pool, "openai", "gpt", "large-v3", std::nullopt).has_value());
  // Covers blanks, a prefixed value, a plain value, NULL, empty text and a blank key inside the
  // JSON. Blanks count as no key.
  exec_or_fail(pool, R"(UPDATE settings SET openaiApiKey = '   ', anthropicApiKey = 'enc:v1:abc', groqApiKey = 'g',
                        ollamaApiKey = NULL, openRouterApiKey = '', customOpenAIConfig = '{"apiKey":" "}')");
  struct Case {
    const char* provider;
    std::optional<bool> expected;  // none: "Invalid provider"
  };
  // Names must match exactly: "claude" answers from anthropicApiKey, while "Claude" is refused.
  // "builtin-ai" is known and simply has no key, and text shaped like SQL is refused like any
  // unknown name.
  const Case cases[] = {
      {"openai", false},     {"claude", true},       {"groq", true},        {"ollama", false},
      {"openrouter", false}, {"custom-openai", false}, {"builtin-ai", false}, {"Claude", std::nullopt},
      {"gemini", std::nullopt}, {"openaiApiKey FROM settings; --", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = SettingsRepository::has_api_key(pool, c.provider);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.provider << ": " << r.error().text();
      EXPECT_EQ(*r, *c.expected) << c.provider;
    } else {
      ASSERT_FALSE(r.has_value()) << c.provider;
      EXPECT_EQ(r.error().text(), "encountered unexpected or invalid data: Invalid provider");
    }
  }
  // A key that is not a string counts as no key rather than as an error.
  exec_or_fail(pool, R"(UPDATE settings SET customOpenAIConfig = '{"apiKey":5}')");
  EXPECT_EQ(SettingsRepository::has_api_key(pool, "custom-openai").value(), false);
  exec_or_fail(pool, R"(UPDATE settings SET customOpenAIConfig = '{"apiKey":"enc:v1:x"}')");
  EXPECT_EQ(SettingsRepository::has_api_key(pool, "custom-openai").value(), true);
  EXPECT_EQ(codec->uses, 0);
}

TEST_F(SettingsRepositoryTest, PromptAndRowReadsFollowTheStoredRows) {
  // An empty table is a successful read with nothing in it, not a failure.
  EXPECT_EQ(SettingsRepository::get_settings(pool).value(), std::nullopt);
  EXPECT_EQ(SettingsRepository::get_summary_system_prompt(pool).value(), std::nullopt);
  // get_settings returns this row although its id is '2', while the prompt is looked up under id
  // '1' only.
  exec_or_fail(pool, "INSERT INTO settings (id, provider, model, whisperModel) VALUES ('2', 'groq', 'g', 'w')");
  auto only = SettingsRepository::get_settings(pool);
  ASSERT_TRUE(only.has_value() && only->has_value());
  EXPECT_EQ((*only)->id, "2");
  EXPECT_EQ(SettingsRepository::get_summary_system_prompt(pool).value(), std::nullopt);  // row '1' missing

  ASSERT_TRUE(SettingsRepository::save_model_config(pool, "openai", "gpt", "large-v3", std::nullopt).has_value());
  // The last text is a no-break space and an em space, so the blank check has to know more than
  // ASCII whitespace.
  for (const char* blank : {"", " \t\n", "\u00a0\u2003"}) {
    exec_or_fail(pool, std::string("UPDATE settings SET summarySystemPrompt = '") + blank + "' WHERE id = '1'");
    EXPECT_EQ(SettingsRepository::get_summary_system_prompt(pool).value(), std::nullopt) << blank;
  }
  // Blanks decide only whether a prompt exists; a real prompt keeps its leading spaces and final
  // newline.
  exec_or_fail(pool, "UPDATE settings SET summarySystemPrompt = '  Be brief.\n' WHERE id = '1'");
  EXPECT_EQ(SettingsRepository::get_summary_system_prompt(pool).value(), "  Be brief.\n");

  ASSERT_TRUE(SettingsRepository::save_transcript_config(pool, "parakeet", "v3").has_value());
  // Puts a key beside the configuration, to show that the next save changes the model and keeps
  // the key. In SQL, joining with NULL gives NULL, so a lost key would spoil the whole string
  // below.
  exec_or_fail(pool, "UPDATE transcript_settings SET deepgramApiKey = 'enc:v1:d'");
  ASSERT_TRUE(SettingsRepository::save_transcript_config(pool, "parakeet", "v2").has_value());
  EXPECT_EQ(scalar_text(pool, "SELECT provider || '|' || model || '|' || deepgramApiKey FROM transcript_settings"),
            "parakeet|v2|enc:v1:d");
}

}  // namespace
}  // namespace velmora::database
