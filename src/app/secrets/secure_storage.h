// The program's secure storage of secrets: one process-wide `SecretStore` (the master
// key cell), the operations other subsystems use, the start-up step and the status
// command.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/secrets/master_key.h"
#include "core/secure_storage_state.h"
#include "commands/table.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::secrets {

// Replaces the process-wide store (a fresh, empty master-key cell) and installs it as
// the database layer's secret codec. Safe from any thread.
void configure_secure_storage(SecretStoreConfig config);
// The configuration of the running program: the Secret Service and the data folder's
// legacy key file (absent when the data folder is unknown).
SecretStoreConfig default_secret_store_config(const core::AppPaths& paths);
// The current store; null before `configure_secure_storage`.
std::shared_ptr<SecretStore> secret_store();

// Through the current store; without one, `KeyUnavailable` ("no credential store").
std::expected<std::string, SecretStoreError> decrypt_if_encrypted(std::string_view value);

// The start-up step: loads the master key into the cell; on failure marks the state
// unavailable, logs, and skips the rest. Otherwise clears the state's message and, when
// the database is open (`AppState` registered), runs the legacy master-key migration
// and then the plain-text secret migration, both on the calling thread. Configures the
// default store first when none is configured.
void init_secure_storage(core::AppHandle& app);

struct SecureStorageStatus {
  bool available = true;
  std::optional<std::string> error;
};
void to_json(core::Json& j, const SecureStorageStatus& status);
SecureStorageStatus get_secure_storage_status(core::SecureStorageState& state);

// `get_secure_storage_status`, answered on the delivering thread.
void register_commands(commands::CommandTable& table);

}  // namespace velmora::secrets
