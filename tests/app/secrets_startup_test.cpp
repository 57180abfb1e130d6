// The secure-storage start-up step on a real SQLite database with the in-memory
// credential store: the legacy key-file migration, the plain-text migration after it,
// and the status the front end reads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/secrets/base64.h"
#include "app/secrets/secure_storage.h"
#include "database/app_state.h"
#include "database/db_test_support.h"
#include "database/repositories/settings_repository.h"
#include "database/secret_codec.h"
#include "platform/credentials/fake_credential_store.h"

namespace velmora::secrets {
namespace {

using database::testing::LogCapture;
using database::testing::exec_or_fail;
using database::testing::scalar_text;
using Bytes = std::vector<std::uint8_t>;

// The app, its data folder and the credential store are new for each test, while the log capture,
// the secret codec and the environment belong to the whole process, so set-up and tear-down reset
// them. A test first seeds the key file, the fake store and the database rows, then calls
// init_secure_storage and reads the outcome from the status, the fake store, the log and the raw
// columns.
class SecureStorageStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::get().clear();
    app = database::testing::make_app(dir.path());
    // status() dereferences this state, so set-up stops here if it cannot be registered.
    ASSERT_TRUE(app->state.try_manage(std::make_shared<core::SecureStorageState>()));
    // The path must match key_file(): write_legacy puts the old key exactly where the migration
    // will look for it.
    configure_secure_storage(SecretStoreConfig{fake, app->paths.data_dir / ".master-key"});
  }
  void TearDown() override {
    // The codec is installed without an app handle and outlives the test, so one left behind would
    // make the next test work with this test's key.
    database::install_secret_codec(nullptr);
    // An environment variable lasts as long as the process; a leftover token would be imported by
    // the next test that has a database.
    unsetenv("BACKEND_AUTH_TOKEN");
  }
  // Registers the AppState that pool() dereferences, so it has to run before any SQL. A test that
  // leaves it out stands for a start without a database.
  void open_database() {
    auto manager = database::DatabaseManager::create(*app);
    ASSERT_TRUE(manager) << manager.error().text();
    database::manage_app_state(*app, std::move(*manager));
  }
  const database::SqlitePool& pool() { return app->state.get<database::AppState>()->pool(); }
  std::filesystem::path key_file() { return app->paths.data_dir / ".master-key"; }
  void write_legacy(const Bytes& key) {
    // The file holds Base64 text with a line end, so a reader that did not accept the trailing
    // newline would fail the tests that load this key.
    velmora::testing::write_file(key_file(), base64_encode(key) + "\n");
  }
  // A stored secret under `key`, made by a store that holds only that key.
  std::string encrypted_under(const Bytes& key, const std::string& plain) {
    // The view covers kMasterKeySize bytes from key.data(), so the key passed in must be at least
    // that long.
    return encrypt_with_key(MasterKeyView(key.data(), kMasterKeySize), plain).value();
  }
  SecureStorageStatus status() { return get_secure_storage_status(*app->state.get<core::SecureStorageState>()); }

  velmora::testing::TempDir dir;
  std::shared_ptr<core::AppHandle> app;
  std::shared_ptr<platform::FakeCredentialStore> fake = std::make_shared<platform::FakeCredentialStore>();
};

TEST_F(SecureStorageStartupTest, StatusIsTheStateMessage) {
  core::Json available = get_secure_storage_status(*app->state.get<core::SecureStorageState>());
  // Comparing the dumped text pins the key names, their order and the explicit null, which a
  // comparison by field would not.
  EXPECT_EQ(core::dump_json(available), R"({"available":true,"error":null})");
  core::mark_secure_storage_unavailable(*app->state.get<core::SecureStorageState>());
  // Marking a second time must change nothing: the same message is expected as after one call.
  core::mark_secure_storage_unavailable(*app->state.get<core::SecureStorageState>());
  core::Json unavailable = status();
  EXPECT_EQ(unavailable["available"], false);
  EXPECT_EQ(unavailable["error"], core::kSecureStorageUnavailableMessage);
}

TEST_F(SecureStorageStartupTest, FirstLaunchLoadsTheKeyAndLeavesTheLegacyFile) {
  Bytes legacy(kMasterKeySize, 4);
  write_legacy(legacy);
  init_secure_storage(*app);
  EXPECT_TRUE(status().available);
  // The key reaches the credential store even without a database; only the removal of the file is
  // put off.
  EXPECT_EQ(fake->peek(kCredentialService, kMasterKeyAccount), legacy);
  EXPECT_TRUE(std::filesystem::exists(key_file())) << "no database: the file waits for a start with one";
}

// The credential store starts with key 8 and the file holds key 4, under which the rows were
// encrypted. Afterwards 4 is the current key and 8 is kept under the previous-key account, so
// nothing encrypted under either key becomes unreadable.
TEST_F(SecureStorageStartupTest, LegacyFileGoesWhenEveryStoredSecretDecrypts) {
  open_database();
  Bytes legacy(kMasterKeySize, 4);
  write_legacy(legacy);
  fake->put(kCredentialService, kMasterKeyAccount, Bytes(kMasterKeySize, 8));  // a different, newer key
  // One row mixes secrets under the legacy key, one of them inside the JSON config, with a plain
  // value. The plain value must not count as a secret that fails to decrypt, or the file would
  // stay.
  exec_or_fail(pool(), "INSERT INTO settings (id, provider, model, whisperModel, openaiApiKey, groqApiKey, customOpenAIConfig) "
                       "VALUES ('1', 'openai', 'm', 'w', '" + encrypted_under(legacy, "sk-a") + "', 'plain-groq', "
                       "'{\"endpoint\":\"http://127.0.0.1:1\",\"apiKey\":\"" + encrypted_under(legacy, "sk-c") +
                       "\",\"model\":\"m\"}')");
  exec_or_fail(pool(), "INSERT INTO transcript_settings (id, provider, model, deepgramApiKey) VALUES ('1', 'p', 'm', '" +
                           encrypted_under(legacy, "dg") + "')");
  init_secure_storage(*app);
  EXPECT_TRUE(status().available);
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  EXPECT_EQ(LogCapture::get().count("Migrated the legacy master key into OS secure storage"), 1u);
  EXPECT_EQ(fake->peek(kCredentialService, kMasterKeyAccount), legacy);
  EXPECT_EQ(fake->peek(kCredentialService, kPreviousMasterKeyAccount), Bytes(kMasterKeySize, 8));
  // The plain value was encrypted after the migration, under the legacy key.
  auto groq = scalar_text(pool(), "SELECT groqApiKey FROM settings WHERE id = '1'");
  EXPECT_TRUE(groq.starts_with("enc:v1:"));
  EXPECT_EQ(decrypt_if_encrypted(groq).value(), "plain-groq");
  EXPECT_EQ(decrypt_if_encrypted(scalar_text(pool(), "SELECT openaiApiKey FROM settings")).value(), "sk-a");
}

TEST_F(SecureStorageStartupTest, LegacyFileStaysWhenAStoredSecretDoesNotDecrypt) {
  open_database();
  Bytes legacy(kMasterKeySize, 4);
  write_legacy(legacy);
  struct Case {
    std::string column;
    std::string value;
  };
  // The cases cover a secret held directly in a column and one held inside the JSON config;
  // trouble in either place must keep the file.
  std::vector<Case> cases = {
      {"anthropicApiKey", encrypted_under(Bytes(kMasterKeySize, 5), "other key")},
      {"customOpenAIConfig", ""},  // not JSON at all
      {"customOpenAIConfig", "{\"apiKey\":\"enc:v1:AAAA\"}"},
  };
  for (const auto& c : cases) {
    // Each case inserts the same id again, and a bad secret left from the case before would hide
    // what this one does.
    exec_or_fail(pool(), "DELETE FROM settings");
    exec_or_fail(pool(), "INSERT INTO settings (id, provider, model, whisperModel, " + c.column +
                             ") VALUES ('1', 'openai', 'm', 'w', '" + c.value + "')");
    LogCapture::get().clear();
    // The state is still marked unavailable from the previous case, so it is cleared to make the
    // status below the result of this run alone.
    clear_secure_storage_unavailable(*app->state.get<core::SecureStorageState>());
    init_secure_storage(*app);
    // The file may be the last copy of a key that some secret still needs, so a single failed
    // decryption is enough to keep it.
    EXPECT_TRUE(std::filesystem::exists(key_file())) << c.column << "=" << c.value;
    EXPECT_FALSE(status().available) << c.column;
    EXPECT_EQ(status().error, core::kSecureStorageUnavailableMessage);
    EXPECT_EQ(LogCapture::get().count("Secure credential storage migration did not complete: "), 1u) << c.column;
    EXPECT_EQ(LogCapture::get().count("Migrated the legacy master key"), 0u);
  }
}

TEST_F(SecureStorageStartupTest, UnavailableKeyMarksTheStateAndSkipsBothMigrations) {
  open_database();
  exec_or_fail(pool(), "INSERT INTO settings (id, provider, model, whisperModel, openaiApiKey) VALUES ('1', 'openai', 'm', 'w', 'sk-plain')");
  // A failing read is not the same as a missing key: the store may well hold a key that cannot be
  // reached now.
  fake->set_read_error("the default keyring is locked");
  setenv("BACKEND_AUTH_TOKEN", "0123456789abcdef0123456789abcdef", 1);
  init_secure_storage(*app);
  EXPECT_FALSE(status().available);
  EXPECT_EQ(LogCapture::get().count(
                R"(Secure credential storage initialization failed: KeyUnavailable("the default keyring is locked"))"),
            1u);
  EXPECT_EQ(scalar_text(pool(), "SELECT openaiApiKey FROM settings"), "sk-plain");
  // No new key may be written after a failed read, since it could replace the one that existing
  // secrets were encrypted under.
  EXPECT_EQ(fake->writes(), 0);
}

TEST_F(SecureStorageStartupTest, PlainKeysAndTheBackendTokenEndUpOnlyEncrypted) {
  open_database();
  exec_or_fail(pool(), "INSERT INTO settings (id, provider, model, whisperModel, openaiApiKey, customOpenAIConfig) VALUES "
                       "('1', 'openai', 'm', 'w', 'sk-plain', '{\"endpoint\":\"http://127.0.0.1:9\",\"apiKey\":\"ck\",\"model\":\"m\"}')");
  // A value of three spaces is still a stored value: it is encrypted like the others and comes
  // back unchanged below.
  exec_or_fail(pool(), "INSERT INTO transcript_settings (id, provider, model, whisperApiKey) VALUES ('1', 'p', 'm', '   ')");
  std::string token = "0123456789abcdef0123456789abcdef01234567";
  // The padding must not survive the import: the decrypted token is compared with the bare 40
  // characters.
  setenv("BACKEND_AUTH_TOKEN", ("  " + token + "\n").c_str(), 1);
  init_secure_storage(*app);
  EXPECT_TRUE(status().available);

  // In SQLite, joining with a NULL gives NULL, so all three columns must be filled for this text
  // to prove anything.
  auto dump = scalar_text(pool(), "SELECT openaiApiKey || '|' || customOpenAIConfig || '|' || backendAuthToken FROM settings");
  // The short key is searched with its quotes because the bare letters ck could turn up by chance
  // in encrypted text.
  for (const char* secret : {"sk-plain", "\"ck\"", "0123456789abcdef"}) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret << " stored in the clear: " << dump;
  }
  EXPECT_EQ(decrypt_if_encrypted(scalar_text(pool(), "SELECT openaiApiKey FROM settings")).value(), "sk-plain");
  EXPECT_EQ(decrypt_if_encrypted(scalar_text(pool(), "SELECT backendAuthToken FROM settings")).value(), token);
  auto whisper = scalar_text(pool(), "SELECT whisperApiKey FROM transcript_settings");
  EXPECT_EQ(decrypt_if_encrypted(whisper).value(), "   ");
  EXPECT_NE(whisper, "   ");
  // The repository hands out the config with its key already decrypted, so callers never deal with
  // the stored form.
  auto config = database::SettingsRepository::get_custom_openai_config(pool());
  ASSERT_TRUE(config && *config);
  EXPECT_EQ((*config)->apiKey, "ck");

  // A second start changes no stored secret except the re-imported token.
  auto before = scalar_text(pool(), "SELECT openaiApiKey || customOpenAIConfig FROM settings");
  // Values that already carry the encrypted prefix must be left alone, or each start would wrap
  // them once more. The token column is left out of the comparison because the variable is still
  // set and is imported again.
  init_secure_storage(*app);
  EXPECT_EQ(scalar_text(pool(), "SELECT openaiApiKey || customOpenAIConfig FROM settings"), before);
}

}  // namespace
}  // namespace velmora::secrets
