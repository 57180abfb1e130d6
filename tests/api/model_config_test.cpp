// Summary-model settings and provider keys on a real database file, with keys
// encrypted by the secure storage over the in-memory credential store.
#include <gtest/gtest.h>

#include "api/model_config.h"
#include "database/repositories/settings_repository.h"
#include "network/model_list_cache.h"
#include "settings_test_support.h"

namespace velmora::api {
namespace {

using database::SettingsRepository;
using testing::exec_or_fail;
using testing::LogCapture;

// Runs the model configuration commands against the one settings row and compares their answers
// with what the columns hold afterwards. Tests write through save(), the repository or plain SQL,
// the last to create states such as damaged secrets. They read back by two routes: column() and
// key_columns() show the raw stored text, while stored_key() goes through the repository and
// yields the decrypted key. The fixture gives each test a new database and credential store and
// clears the log, so log counts cover one test, but the model list caches are globals that outlive
// it.
class ModelConfigTest : public testing::SettingsTest {
 protected:
  // Key and address are optional so that a test can tell an absent value from empty text. The
  // callback counts in `detached`, which shows whether the save got as far as running it.
  std::expected<core::Json, std::string> save(const std::string& provider, std::optional<std::string> key,
                                              std::optional<std::string> endpoint = std::nullopt,
                                              const std::string& model = "m1") {
    return api_save_model_config(state(), provider, model, "large-v3", key, endpoint, [this] { ++detached; });
  }
  std::string stored_key(const std::string& provider) {
    auto key = SettingsRepository::get_api_key(pool(), provider);
    if (!key) return "error: " + key.error().text();
    return key->value_or("<none>");
  }
  // Every key column and the custom configuration, as stored.
  std::string key_columns() {
    // In SQLite, joining NULL with || gives NULL, so without COALESCE a single unset column would
    // wipe out the whole text.
    return column(
        "COALESCE(openaiApiKey, 'NULL') || '|' || COALESCE(anthropicApiKey, 'NULL') || '|' || "
        "COALESCE(groqApiKey, 'NULL') || '|' || COALESCE(ollamaApiKey, 'NULL') || '|' || "
        "COALESCE(openRouterApiKey, 'NULL') || '|' || COALESCE(customOpenAIConfig, 'NULL')");
  }
  // Counts across saves, so a test that saves during its setup must set it back to 0 before the
  // save it checks.
  int detached = 0;
};

TEST_F(ModelConfigTest, SavesReadsAndDeletesTheKeyOfEachProvider) {
  struct Case {
    const char* provider;
    const char* column;      // where the key lands; null: stored nowhere
    const char* save_error;  // null: saved
    const char* read_error;  // of api_get_model_config afterwards; null: answers
  };
  // Names match by exact case: "Claude" is refused just like the unknown "local-llama". The
  // built-in and custom providers accept a save that carries a key, yet no column receives it.
  const Case cases[] = {
      {"openai", "openaiApiKey", nullptr, nullptr},
      {"claude", "anthropicApiKey", nullptr, nullptr},
      {"groq", "groqApiKey", nullptr, nullptr},
      {"ollama", "ollamaApiKey", nullptr, nullptr},
      {"openrouter", "openRouterApiKey", nullptr, nullptr},
      {"builtin-ai", nullptr, nullptr, nullptr},
      {"custom-openai", nullptr, nullptr, nullptr},
      {"local-llama", nullptr, "encountered unexpected or invalid data: Invalid provider: local-llama",
       "encountered unexpected or invalid data: Invalid provider"},
      {"Claude", nullptr, "encountered unexpected or invalid data: Invalid provider: Claude",
       "encountered unexpected or invalid data: Invalid provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // Without this, a key or provider left by the previous row could satisfy or break the checks
    // of this one.
    exec_or_fail(pool(), "DELETE FROM settings");
    detached = 0;
    // The provider name makes each key distinct, and the "sk-" start is what the search of the
    // dumped answer looks for further down.
    const std::string key = std::string("sk-") + c.provider + "-0123456789abcdef";

    auto saved = save(c.provider, key);
    if (c.save_error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.save_error);
      EXPECT_EQ(detached, 0);
    } else {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(core::dump_json(*saved), R"({"status":"success","message":"Model configuration saved successfully"})");
      EXPECT_EQ(detached, 1);
    }
    // Provider, model and address are stored before the key, whatever becomes of it.
    EXPECT_EQ(column("provider || '|' || model || '|' || whisperModel"), std::string(c.provider) + "|m1|large-v3");

    if (c.column) {
      EXPECT_TRUE(column(c.column).starts_with("enc:v1:")) << column(c.column);
      // Searches all the columns, so a plain copy written to another provider's column would be
      // caught too.
      EXPECT_EQ(key_columns().find(key), std::string::npos) << "plain key stored";
      EXPECT_EQ(stored_key(c.provider), key);
    } else {
      EXPECT_EQ(key_columns(), "NULL|NULL|NULL|NULL|NULL|NULL");
    }

    auto read = api_get_model_config(state());
    if (c.read_error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.read_error);
    } else {
      // Two layers are checked: the outer one fails with an error, the inner one is empty when
      // there is no settings row.
      ASSERT_TRUE(read && *read) << (read ? "null" : read.error());
      EXPECT_EQ(**read, (ModelConfigResponse{c.provider, "m1", "large-v3", c.column != nullptr, std::nullopt}));
      std::string answer = core::dump_json(core::Json(**read));
      EXPECT_EQ(answer.find("sk-"), std::string::npos) << answer;
    }

    auto deleted = api_delete_api_key(state(), c.provider);
    // A provider refused on save is refused on delete as well, so the same field picks the branch.
    // The delete message always ends with the name, while the read error above leaves it out.
    if (c.save_error) {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error(), std::string("encountered unexpected or invalid data: Invalid provider: ") + c.provider);
      EXPECT_EQ(stored_key(c.provider), "error: " + deleted.error());
    } else {
      ASSERT_TRUE(deleted) << deleted.error();
      EXPECT_EQ(key_columns(), "NULL|NULL|NULL|NULL|NULL|NULL");
      EXPECT_EQ(stored_key(c.provider), "<none>");
      // Deleting a key clears the column but keeps the row, so the inner value is still there to
      // be dereferenced.
      EXPECT_FALSE(api_get_model_config(state()).value()->hasApiKey);
    }
  }
}

TEST_F(ModelConfigTest, NoSettingsRowAnswersNull) {
  exec_or_fail(pool(), "DELETE FROM settings");
  // A missing row is a successful but empty answer, not an error.
  auto read = api_get_model_config(state());
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->has_value());
  EXPECT_EQ(LogCapture::get().count("No model config found in database"), 1u);
}

TEST_F(ModelConfigTest, OllamaAddressesAreCheckedAndNormalisedWhateverTheProvider) {
  struct Case {
    const char* provider;
    std::optional<std::string> endpoint;
    const char* stored;  // the column afterwards ("NULL"); on a refusal the earlier value
    const char* error;
  };
  const Case cases[] = {
      {"ollama", "   ", "NULL", nullptr},
      {"ollama", std::nullopt, "NULL", nullptr},
      {"ollama", "", "NULL", nullptr},
      {"openai", "   ", "NULL", nullptr},
      {"openai", std::nullopt, "NULL", nullptr},
      {"openai", "not an address", "before", "The endpoint URL is invalid."},
      {"claude", "http://10.0.0.5:11434", "before",
       "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints."},
      {"custom-openai", "http://169.254.169.254", "before", "The endpoint resolves to a blocked network address."},
      {"builtin-ai", " HTTP://LOCALHOST:11434 ", "http://localhost:11434/", nullptr},
      {"ollama", "HTTP://LOCALHOST:11434", "http://localhost:11434/", nullptr},
      {"ollama", "  http://127.0.0.1:11434/api  ", "http://127.0.0.1:11434/api", nullptr},
      {"ollama", "https://Ollama.Example.COM:443", "https://ollama.example.com/", nullptr},
      {"ollama", "http://localhost:80", "http://localhost/", nullptr},
      {"ollama", "https://10.0.0.5:11434", "https://10.0.0.5:11434/", nullptr},
      {"ollama", "http://localhost:11434/?model=x", "before", "The endpoint URL is invalid."},
      {"ollama", "http://localhost:11434/#top", "before", "The endpoint URL is invalid."},
      {"ollama", "http://10.0.0.5:11434", "before",
       "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints."},
      {"ollama", "http://169.254.169.254", "before", "The endpoint resolves to a blocked network address."},
      {"ollama", "ftp://localhost", "before", "Only HTTP and HTTPS endpoints are supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.endpoint.value_or("<absent>"));
    // Seeds an earlier address so that the two outcomes differ: a refusal leaves "before" in
    // place, a blank address overwrites it with NULL.
    ASSERT_TRUE(SettingsRepository::save_model_config(pool(), "openai", "m0", "base", std::string("before")));
    detached = 0;
    auto saved = save(c.provider, std::nullopt, c.endpoint);
    if (c.error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
      // A bad address stops the save before anything is written, so even provider and model keep
      // their seeded values. An unknown provider, by contrast, is refused only after they are
      // stored.
      EXPECT_EQ(column("provider || '|' || model"), "openai|m0");
      EXPECT_EQ(detached, 0);
    } else {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(detached, 1);
    }
    EXPECT_EQ(column("ollamaEndpoint"), c.stored);
  }
}

TEST_F(ModelConfigTest, OnlyANewKeyEmptiesTheProvidersModelListCache) {
  struct Case {
    const char* provider;
    network::ModelListCache* cache;
  };
  const Case cases[] = {{"openai", &network::OPENAI_MODELS_CACHE},
                        {"claude", &network::ANTHROPIC_MODELS_CACHE},
                        {"groq", &network::GROQ_MODELS_CACHE}};
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // All three caches start filled, so the checks below can tell the one that was emptied from
    // the two that must stay.
    for (const auto& other : cases) other.cache->store(core::Json::array({{{"id", "listed"}}}), now);

    ASSERT_TRUE(save(c.provider, "sk-first-key-0001"));
    EXPECT_FALSE(c.cache->entry());
    for (const auto& other : cases) {
      if (other.cache != c.cache) {
        EXPECT_TRUE(other.cache->entry()) << other.provider;
      }
    }

    c.cache->store(core::Json::array({{{"id", "listed"}}}), now);
    // An absent key and an empty one both mean "unchanged": the stored key stays, and so does the
    // cached list.
    for (std::optional<std::string> unchanged : {std::optional<std::string>(), std::optional<std::string>("")}) {
      ASSERT_TRUE(save(c.provider, unchanged));
      EXPECT_TRUE(c.cache->entry());
      EXPECT_EQ(stored_key(c.provider), "sk-first-key-0001");
    }

    // A blank key is a key: stored as typed (encrypted, so presence, judged on the
    // stored text, reports it).
    ASSERT_TRUE(save(c.provider, "   "));
    EXPECT_FALSE(c.cache->entry());
    EXPECT_EQ(stored_key(c.provider), "   ");
    EXPECT_TRUE(api_get_model_config(state()).value()->hasApiKey);

    c.cache->store(core::Json::array({{{"id", "listed"}}}), now);
    // Deleting counts as a key change too, so the cache refilled just above must be emptied.
    ASSERT_TRUE(api_delete_api_key(state(), c.provider));
    EXPECT_FALSE(c.cache->entry());
  }
  // Providers without a cache leave all three alone.
  for (const auto& c : cases) c.cache->store(core::Json::array(), now);
  ASSERT_TRUE(save("openrouter", "sk-or-0001"));
  ASSERT_TRUE(api_delete_api_key(state(), "ollama"));
  for (const auto& c : cases) EXPECT_TRUE(c.cache->entry()) << c.provider;
  // The caches are shared by the whole process, so entries left here would be visible to later
  // tests.
  for (const auto& c : cases) c.cache->clear();
  // The three come from the claude round: the first key, the blank key and the delete. The direct
  // clear() calls above add none.
  EXPECT_EQ(LogCapture::get().count("Anthropic models cache cleared"), 3u);
}

TEST_F(ModelConfigTest, KeysAreReadAsStoredOrDecrypted) {
  ASSERT_TRUE(save("openai", "  sk-inner space  "));
  // Writes the columns directly to get four forms: text without the "enc:v1:" prefix, empty text,
  // a secret that fails to decrypt and one whose data is malformed. The last two give different
  // errors below.
  exec_or_fail(pool(), R"(UPDATE settings SET groqApiKey = 'gsk-legacy-plain', anthropicApiKey = '',
                          openRouterApiKey = 'enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA',
                          ollamaApiKey = 'enc:v1:not base64!')");
  EXPECT_EQ(stored_key("openai"), "  sk-inner space  ");
  EXPECT_EQ(stored_key("groq"), "gsk-legacy-plain");
  EXPECT_EQ(stored_key("claude"), "");
  EXPECT_EQ(stored_key("openrouter"),
            "error: encountered unexpected or invalid data: secret encryption error: stored credential could not be "
            "decrypted");
  EXPECT_EQ(stored_key("ollama"),
            "error: encountered unexpected or invalid data: secret encryption error: stored credential data is invalid");
  EXPECT_EQ(stored_key("builtin-ai"), "<none>");
  EXPECT_EQ(stored_key("custom-openai"), "<none>");
  EXPECT_EQ(stored_key("local-llama"), "error: encountered unexpected or invalid data: Invalid provider: local-llama");
  // Presence never decrypts: the damaged secrets count as keys, the empty text does not.
  EXPECT_EQ(api_get_provider_key_statuses(state()).value(), (ProviderKeyStatuses{false, true, true, true}));

  exec_or_fail(pool(), "DELETE FROM settings");
  EXPECT_EQ(stored_key("openai"), "<none>");
  EXPECT_EQ(api_get_provider_key_statuses(state()).value(), (ProviderKeyStatuses{}));
  // The fields run claude, groq, openai, openrouter, as in the dumped text. That is why {false,
  // true, true, true} above marks only claude's empty text as no key; ollama has no field.
  EXPECT_EQ(core::dump_json(core::Json(ProviderKeyStatuses{true, false, true, false})),
            R"({"claude":true,"groq":false,"openai":true,"openrouter":false})");

  // The built-in engine's key is answered without touching the database.
  app->state.get<database::AppState>()->db_manager.cleanup();
  EXPECT_EQ(stored_key("builtin-ai"), "<none>");
  EXPECT_TRUE(stored_key("openai").starts_with("error: "));
}

TEST_F(ModelConfigTest, AKeyThatCannotBeEncryptedLeavesTheOldOne) {
  ASSERT_TRUE(save("groq", "gsk-old-key-0001"));
  // Kept as raw text, because once the credential store is lost the old key could no longer be
  // decrypted for comparison.
  std::string old_secret = column("groqApiKey");
  lose_credential_store();
  detached = 0;
  auto saved = save("groq", "gsk-new-key-0002", std::nullopt, "m2");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("encountered unexpected or invalid data: secret encryption error: "))
      << saved.error();
  EXPECT_EQ(detached, 0);
  // The model settings are written before the key is encrypted, so a save that reports an error
  // has still changed the model from "m1" to "m2".
  EXPECT_EQ(column("model"), "m2");
  EXPECT_EQ(column("groqApiKey"), old_secret);
  EXPECT_EQ(LogCapture::get().count("Failed to save API key: "), 1u);
}

TEST_F(ModelConfigTest, DeletingTheCustomKeyKeepsTheRestOfItsConfiguration) {
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(
      pool(), {"https://llm.example.com/v1", "sk-custom-0001", "mixtral", 2048, 0.3f, 0.9f}));
  ASSERT_TRUE(api_get_model_config(state()).value()->hasApiKey);
  ASSERT_TRUE(api_delete_api_key(state(), "custom-openai"));
  // The delete sets apiKey to null and leaves the other fields as they were. The floats must also
  // survive the rewrite in short form: 0.3f is written as 0.3, not as its longer double expansion.
  EXPECT_EQ(column("customOpenAIConfig"),
            R"({"endpoint":"https://llm.example.com/v1","apiKey":null,"model":"mixtral","maxTokens":2048,"temperature":0.3,"topP":0.9})");
  EXPECT_FALSE(api_get_model_config(state()).value()->hasApiKey);

  // A configuration that cannot be read is left as it is.
  exec_or_fail(pool(), "UPDATE settings SET customOpenAIConfig = '{broken'");
  auto deleted = api_delete_api_key(state(), "custom-openai");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with("encountered unexpected or invalid data: Invalid JSON in customOpenAIConfig: "))
      << deleted.error();
  EXPECT_EQ(column("customOpenAIConfig"), "{broken");
  // With this provider, reading parses the stored configuration too, so broken JSON fails the read
  // as well, under a different message from the delete.
  auto read = api_get_model_config(state());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("encountered unexpected or invalid data: Invalid custom provider configuration: "))
      << read.error();
}

}  // namespace
}  // namespace velmora::api
