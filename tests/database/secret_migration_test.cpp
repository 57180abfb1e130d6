// The start-up migration of plain-text secrets on a real SQLite file, with a stand-in
// secret codec whose stored form is easy to read back.
#include <gtest/gtest.h>

#include "database/secret_codec.h"
#include "database/secret_migration.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

using testing::LogCapture;
using testing::exec_or_fail;
using testing::open_test_database;
using testing::scalar_text;

// "enc:v1:" + the reversed text; can be switched to the key-unavailable state.
class ReversingCodec final : public SecretCodec {
 public:
  // Encryption reads this on each call, so a test can flip it after the codec is installed;
  // decryption ignores it.
  bool available = true;
  std::expected<std::string, std::string> encrypt_secret(std::string_view plain) override {
    if (!available) return std::unexpected(std::string("secure credential storage is unavailable"));
    // The reverse iterators copy the text backwards, so "sk-open" is stored as "enc:v1:nepo-ks".
    return std::string(kStoredSecretPrefix) + std::string(plain.rbegin(), plain.rend());
  }
  // A value without the prefix passes through unchanged; otherwise the prefix is cut off and the
  // rest is reversed back.
  std::expected<std::string, std::string> decrypt_if_encrypted(std::string_view value) override {
    if (!value.starts_with(kStoredSecretPrefix)) return std::string(value);
    auto body = value.substr(kStoredSecretPrefix.size());
    return std::string(body.rbegin(), body.rend());
  }
};

class SecretMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The migration takes no codec argument, so one has to be installed before migrate() runs.
    // LogCapture is shared by the tests, and clearing it here makes the line counts below start at
    // zero.
    install_secret_codec(codec);
    LogCapture::get().clear();
  }
  // Uninstalls the codec so that a later test in the same process does not inherit it.
  void TearDown() override { install_secret_codec(nullptr); }
  // Both arguments are spliced into the SQL as they are: each needs its leading comma, they must
  // list the same number of items, and values bring their own SQL quotes.
  void insert_settings(const std::string& columns, const std::string& values) {
    exec_or_fail(pool, "INSERT INTO settings (id, provider, model, whisperModel" + columns +
                           ") VALUES ('1', 'openai', 'gpt', 'large-v3'" + values + ")");
  }
  // Reads row '1' only. The tests rely on scalar_text giving "NULL" for an SQL NULL and "no row"
  // when nothing matches.
  std::string settings(const std::string& column) {
    return scalar_text(pool, "SELECT \"" + column + "\" FROM settings WHERE id = '1'");
  }
  // Without an argument no backend token is offered. The state member is reused between calls, so
  // a reason set by one run is still there in the next unless the test resets it.
  void migrate(std::optional<std::string> token = std::nullopt) { migrate_plaintext_secrets(pool, state, token); }

  std::shared_ptr<ReversingCodec> codec = std::make_shared<ReversingCodec>();
  velmora::testing::TempDir dir;
  // Declared after dir because its initialiser uses dir.path(). Members are destroyed in reverse
  // order, so the pool goes before the folder.
  SqlitePool pool = open_test_database(dir.path());
  core::SecureStorageState state;
};

TEST_F(SecretMigrationTest, EncryptsPlainValuesAndLeavesTheRest) {
  // One case per column: a plain key, a value that already has the prefix, blanks, empty text,
  // NULL and a short key. The prefix alone marks a value as done, which is why the undecryptable
  // one must survive untouched.
  insert_settings(", openaiApiKey, groqApiKey, anthropicApiKey, ollamaApiKey, geminiApiKey, openRouterApiKey",
                  ", 'sk-open', 'enc:v1:not even decryptable', '   ', '', NULL, 'abcde'");
  migrate();
  EXPECT_EQ(settings("openaiApiKey"), "enc:v1:nepo-ks");
  EXPECT_EQ(settings("groqApiKey"), "enc:v1:not even decryptable");
  // Three blanks are not empty text, so they are encrypted; reversed they look the same, and only
  // the prefix shows it.
  EXPECT_EQ(settings("anthropicApiKey"), "enc:v1:   ");
  EXPECT_EQ(settings("ollamaApiKey"), "");
  EXPECT_EQ(settings("geminiApiKey"), "NULL");
  EXPECT_EQ(settings("openRouterApiKey"), "enc:v1:edcba");
  EXPECT_EQ(LogCapture::get().count("secret migration: encrypted settings.openaiApiKey"), 1u);
  EXPECT_EQ(LogCapture::get().count("secret migration: encrypted settings.groqApiKey"), 0u);
  // No row in transcript_settings: skipped without a line.
  EXPECT_EQ(LogCapture::get().count("transcript_settings"), 0u);
  // The log may name the column but must not contain the key itself, so the captured lines are
  // searched for its plain text.
  for (const auto& line : LogCapture::get().lines()) EXPECT_EQ(line.find("sk-open"), std::string::npos) << line;

  // Idempotent.
  LogCapture::get().clear();
  // The values now carry the prefix and are skipped. Without that check a second run would encrypt
  // the stored form again.
  migrate();
  EXPECT_EQ(settings("openaiApiKey"), "enc:v1:nepo-ks");
  EXPECT_EQ(LogCapture::get().count("secret migration:"), 0u);
}

TEST_F(SecretMigrationTest, TranscriptKeysAreMigratedToo) {
  exec_or_fail(pool, "INSERT INTO transcript_settings (id, provider, model, deepgramApiKey, openaiApiKey) "
                     "VALUES ('1', 'deepgram', 'nova', 'dg-1', 'enc:v1:x')");
  migrate();
  EXPECT_EQ(scalar_text(pool, "SELECT deepgramApiKey FROM transcript_settings"), "enc:v1:1-gd");
  EXPECT_EQ(scalar_text(pool, "SELECT openaiApiKey FROM transcript_settings"), "enc:v1:x");
  EXPECT_EQ(LogCapture::get().count("secret migration: encrypted transcript_settings.deepgramApiKey"), 1u);
}

TEST_F(SecretMigrationTest, EncryptionFailureLeavesTheValueAndWarns) {
  insert_settings(", openaiApiKey", ", 'sk-open'");
  // The installed codec is this same shared object, so the change reaches the migration.
  codec->available = false;
  migrate();
  EXPECT_EQ(settings("openaiApiKey"), "sk-open");
  EXPECT_EQ(LogCapture::get().count("secret migration: encrypt failed for settings.openaiApiKey: secure credential "
                                    "storage is unavailable"),
            1u);
  EXPECT_FALSE(state.unavailable_reason) << "only a failed token import marks the state";
}

TEST_F(SecretMigrationTest, CustomEndpointKeyIsRewrittenInTheStoredForm) {
  struct Case {
    std::string stored;
    std::string expected;  // "" when the column must stay as it was
  };
  // A rewrite produces the fixed field order, drops the unknown "extra" and writes absent options
  // as null. An empty, missing or already prefixed key leaves the text byte for byte as it was.
  std::vector<Case> cases = {
      {R"({"model":"m","apiKey":"ck","endpoint":"http://127.0.0.1:8","extra":1})",
       R"({"endpoint":"http://127.0.0.1:8","apiKey":"enc:v1:kc","model":"m","maxTokens":null,"temperature":null,"topP":null})"},
      {R"({"endpoint":"e","apiKey":"enc:v1:kc","model":"m"})", ""},
      {R"({"endpoint":"e","apiKey":"","model":"m"})", ""},
      {R"({"endpoint":"e","model":"m"})", ""},
      {R"({"apiKey":"ck"})", ""},  // not a configuration
      {"not json", ""},
  };
  for (const auto& c : cases) {
    // Starts each case without rows, so that settings() reads the row inserted for this case.
    exec_or_fail(pool, "DELETE FROM settings");
    insert_settings(", customOpenAIConfig", ", '" + c.stored + "'");
    LogCapture::get().clear();
    migrate();
    EXPECT_EQ(settings("customOpenAIConfig"), c.expected.empty() ? c.stored : c.expected) << c.stored;
    EXPECT_EQ(LogCapture::get().count("secret migration: encrypted customOpenAIConfig.apiKey"),
              c.expected.empty() ? 0u : 1u);
  }
  // A BLOB in the column ends the step quietly.
  exec_or_fail(pool, "UPDATE settings SET customOpenAIConfig = x'7b7d'");
  // The bytes 7b 7d spell "{}", but the column type is BLOB; a rewrite would have turned it into
  // text.
  migrate();
  EXPECT_EQ(scalar_text(pool, "SELECT typeof(customOpenAIConfig) FROM settings"), "blob");
}

TEST_F(SecretMigrationTest, BackendTokenPolicy) {
  struct Case {
    std::optional<std::string> env;
    bool stored;
    bool marked;
  };
  std::string hex40 = "0123456789abcdef0123456789abcdef01234567";
  // An unset, blank or non-text token is ignored without a mark, while a weak one is refused and
  // marks the state. The 31-byte case still holds all 16 hex digits, so its length is what fails.
  // Surrounding blanks are trimmed before storing.
  std::vector<Case> cases = {
      {std::nullopt, false, false},
      {"     ", false, false},
      {std::string(16, 'a') + std::string(16, 'b'), false, true},  // 32 bytes, two characters
      {hex40.substr(0, 31), false, true},                          // 31 bytes
      {"  " + hex40 + " \t", true, false},
      {"\xFF\xFE not text", false, false},
  };
  for (const auto& c : cases) {
    exec_or_fail(pool, "DELETE FROM settings");
    // A mark left by the previous case would otherwise be read as the result of this one.
    state.unavailable_reason.reset();
    LogCapture::get().clear();
    migrate(c.env);
    auto stored = scalar_text(pool, "SELECT backendAuthToken FROM settings WHERE id = '1'");
    if (c.stored) {
      std::string expected(hex40.rbegin(), hex40.rend());
      EXPECT_EQ(stored, "enc:v1:" + expected);
      // The table was empty, so the import had to create row '1' itself; these are the values it
      // fills in beside the token.
      EXPECT_EQ(settings("provider"), "builtin-ai");
      EXPECT_EQ(settings("model"), "gemma4:e2b");
      EXPECT_EQ(settings("whisperModel"), "unused");
      EXPECT_EQ(LogCapture::get().count("Imported the optional backend authentication token into native encrypted storage"), 1u);
    } else {
      EXPECT_EQ(stored, "no row") << c.env.value_or("(unset)");
    }
    EXPECT_EQ(state.unavailable_reason.has_value(), c.marked) << c.env.value_or("(unset)");
    if (c.marked) {
      EXPECT_EQ(LogCapture::get().count("Backend authentication token import failed: encountered unexpected or invalid "
                                        "data: backend authentication token does not meet the minimum strength policy"),
                1u);
    }
  }
}

TEST_F(SecretMigrationTest, BackendTokenReplacesOnlyItsColumn) {
  // With a row already present, the import must update the token column and leave the provider and
  // the other key alone.
  insert_settings(", openaiApiKey", ", 'enc:v1:x'");
  std::string token = "ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210";
  migrate(token);
  EXPECT_EQ(settings("provider"), "openai");
  EXPECT_EQ(settings("openaiApiKey"), "enc:v1:x");
  EXPECT_EQ(settings("backendAuthToken"), "enc:v1:" + std::string(token.rbegin(), token.rend()));

  // The same token now fails in the codec instead of the strength check, and this failure marks
  // the state too.
  codec->available = false;
  migrate(token);
  EXPECT_EQ(state.unavailable_reason, core::kSecureStorageUnavailableMessage);
  EXPECT_EQ(LogCapture::get().count("Backend authentication token import failed: encountered unexpected or invalid "
                                    "data: secret encryption error: secure credential storage is unavailable"),
            1u);
}

TEST(QuoteIdentifierTest, DoublesQuotes) {
  EXPECT_EQ(quote_identifier("openaiApiKey"), "\"openaiApiKey\"");
  // The inner quote is doubled before the whole is wrapped, so a"b cannot end the identifier
  // early.
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace velmora::database
