// The master key: 32 bytes in the credential store (service "com.velmora.app",
// account "master-key"), loaded once per store object, taken over from the key file
// `.master-key` that older versions kept in the data folder.
//
// A stored key is never lost: before a different 32-byte key in the entry is replaced
// (by the legacy key, or by a key generated while another process stored one), it is
// kept under the account "master-key.previous". A different key kept there earlier is
// never overwritten: the replacement is then refused (KeyUnavailable), unless the key
// going into the main entry is that kept key itself.
//
// Safe for concurrent use. Loading blocks on file and credential-store calls.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/secrets/secret_store_error.h"
#include "app/secrets/stored_secret.h"
#include "database/pool.h"
#include "platform/credentials/credential_store.h"
#include "platform/credentials/secret_bytes.h"

namespace velmora::secrets {

inline constexpr const char* kCredentialService = "com.velmora.app";
inline constexpr const char* kMasterKeyAccount = "master-key";
inline constexpr const char* kPreviousMasterKeyAccount = "master-key.previous";
inline constexpr const char* kLegacyKeyFileName = ".master-key";

struct SecretStoreConfig {
  std::shared_ptr<platform::CredentialStore> credentials;
  // `<data folder>/.master-key`; absent when the data folder is unknown, and then no key
  // can be loaded at all ("no key-file path").
  std::optional<std::filesystem::path> legacy_key_path;
};

class SecretStore {
 public:
  explicit SecretStore(SecretStoreConfig config) : config_(std::move(config)) {}
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // The key of the cell, running `load_master_key` while the cell is empty (callers
  // that arrive during a load wait for it; a failed load leaves the cell empty). The
  // view stays valid as long as this object.
  std::expected<MasterKeyView, SecretStoreError> master_key();
  bool master_key_loaded() const { return filled_.load(std::memory_order_acquire); }

  // "enc:v1:..." of `plaintext` under the master key.
  std::expected<std::string, SecretStoreError> encrypt_secret(std::string_view plaintext);
  // Values without the prefix come back unchanged without touching the key.
  std::expected<std::string, SecretStoreError> decrypt_if_encrypted(std::string_view value);

  // The steps of the load, exposed for the start-up migration and for tests.
  std::expected<platform::SecretBytes, SecretStoreError> load_master_key();
  std::optional<std::filesystem::path> legacy_master_key_path() const { return config_.legacy_key_path; }
  static std::expected<std::optional<platform::SecretBytes>, SecretStoreError> read_legacy_master_key(
      const std::filesystem::path& path);
  std::expected<std::unique_ptr<platform::CredentialEntry>, SecretStoreError> master_key_entry(
      const char* account = kMasterKeyAccount);
  std::expected<void, SecretStoreError> store_master_key_in_credential_store(MasterKeyView key);
  std::expected<std::optional<platform::SecretBytes>, SecretStoreError> read_master_key_from_credential_store(
      const char* account = kMasterKeyAccount);

  // Adopts the legacy key file: stores its key, checks that every stored secret of the
  // protected columns and of the custom endpoint's apiKey decrypts with it, then
  // deletes the file. No file: nothing to do.
  std::expected<void, SecretStoreError> migrate_legacy_master_key(const database::SqlitePool& pool);

 private:
  // Keeps a different 32-byte key that the entry holds now under "master-key.previous".
  std::expected<void, SecretStoreError> keep_replaced_key(MasterKeyView key);

  SecretStoreConfig config_;
  std::mutex load_mutex_;
  std::atomic<bool> filled_{false};
  std::array<std::uint8_t, kMasterKeySize> key_{};
};

}  // namespace velmora::secrets
