/*
 * Owns the process-wide `SecretStore` and connects it to the database layer, start-up and the
 * status command. Configuring creates a store, publishes it in a mutex-guarded global and hands
 * the same store to the database as its codec, so both share one master-key cell. Start-up
 * configures a store if none is set, loads the key, then runs the migrations. A failed key load or
 * key migration is recorded in `SecureStorageState`, from which the status command builds its
 * answer.
 */
#include "app/secrets/secure_storage.h"

#include <mutex>

#include "core/log.h"
#include "database/app_state.h"
#include "database/secret_codec.h"
#include "database/secret_migration.h"

namespace velmora::secrets {
namespace {

// Guards `g_store` alone. Readers copy the pointer under it and use the store after unlocking, so
// a store replaced meanwhile lives until its last user lets go.
std::mutex g_mutex;
std::shared_ptr<SecretStore> g_store;

// The database layer's view of the store: errors as the display texts.
class StoreCodec final : public database::SecretCodec {
 public:
  explicit StoreCodec(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}
  std::expected<std::string, std::string> encrypt_secret(std::string_view plain) override {
    auto stored = store_->encrypt_secret(plain);
    // The error's detail ends here: the database layer receives just the fixed text of the kind.
    if (!stored) return std::unexpected(stored.error().display());
    return std::move(*stored);
  }
  std::expected<std::string, std::string> decrypt_if_encrypted(std::string_view value) override {
    auto plain = store_->decrypt_if_encrypted(value);
    if (!plain) return std::unexpected(plain.error().display());
    return std::move(*plain);
  }

 private:
  std::shared_ptr<SecretStore> store_;
};

}  // namespace

void configure_secure_storage(SecretStoreConfig config) {
  auto store = std::make_shared<SecretStore>(std::move(config));
  {
    std::lock_guard lock(g_mutex);
    g_store = store;
  }
  database::install_secret_codec(std::make_shared<StoreCodec>(store));
}

SecretStoreConfig default_secret_store_config(const core::AppPaths& paths) {
  SecretStoreConfig config;
  config.credentials = platform::make_libsecret_credential_store();
  if (!paths.data_dir.empty()) config.legacy_key_path = paths.data_dir / kLegacyKeyFileName;
  return config;
}

std::shared_ptr<SecretStore> secret_store() {
  std::lock_guard lock(g_mutex);
  return g_store;
}

std::expected<std::string, SecretStoreError> decrypt_if_encrypted(std::string_view value) {
  // Tested before the store is looked up, so plain text comes back even while no store is
  // configured.
  if (!has_stored_secret_prefix(value)) return std::string(value);
  auto store = secret_store();
  if (!store) return std::unexpected(SecretStoreError::key_unavailable("no credential store"));
  return store->decrypt_if_encrypted(value);
}

void init_secure_storage(core::AppHandle& app) {
  auto state = app.state.get<core::SecureStorageState>();
  if (!state) {
    VL_ERROR("app_lib", "Secure storage state is not registered");
    return;
  }
  if (!secret_store()) configure_secure_storage(default_secret_store_config(app.paths));
  auto store = secret_store();

  if (auto key = store->master_key(); !key) {
    core::mark_secure_storage_unavailable(*state);
    VL_ERROR("app_lib", "Secure credential storage initialization failed: {}", key.error().debug());
    return;
  }
  // Cleared before the migrations, since a failed key migration below marks the state again and a
  // later clear would erase that mark.
  core::clear_secure_storage_unavailable(*state);

  auto app_state = app.state.get<database::AppState>();
  if (!app_state) return;  // first launch: no database yet
  // Unlike a failed key load, a failure here does not return: the plain-text migration still runs.
  if (auto migrated = store->migrate_legacy_master_key(app_state->pool()); !migrated) {
    core::mark_secure_storage_unavailable(*state);
    VL_ERROR("app_lib", "Secure credential storage migration did not complete: {}", migrated.error().debug());
  }
  database::run_secret_migration_blocking(app_state->pool(), *state);
}

void to_json(core::Json& j, const SecureStorageStatus& status) {
  j = core::Json::object();
  j["available"] = status.available;
  j["error"] = status.error ? core::Json(*status.error) : core::Json(nullptr);
}

SecureStorageStatus get_secure_storage_status(core::SecureStorageState& state) {
  auto message = core::secure_storage_message(state);
  // `available` is derived from the message that becomes `error`, so the two agree: no message
  // gives true and an empty error.
  return SecureStorageStatus{.available = !message.has_value(), .error = std::move(message)};
}

void register_commands(commands::CommandTable& table) {
  using namespace commands;
  table.immediate(
      "get_secure_storage_status",
      [](std::shared_ptr<core::SecureStorageState> state) { return get_secure_storage_status(*state); },
      state<core::SecureStorageState>("state", "SecureStorageState"));
}

}  // namespace velmora::secrets
