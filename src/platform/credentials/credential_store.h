// The operating system's store of credentials, reduced to what the program needs: one
// binary secret per (service, account) entry.
//
// Contract of every implementation:
// - "No entry" is an answer only when the store could be searched in full: the default
//   collection exists and is unlocked and no entry matched. A store that is locked,
//   missing its default collection, unreachable or too slow to answer is an error, so
//   that a caller never mistakes it for an empty store and writes a new secret over an
//   old one it could not see.
// - Errors are the store's own texts, meant for logs.
// - Calls block the calling thread, each for at most the store's time-out.
// - Stores and entries are safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/credentials/secret_bytes.h"

namespace velmora::platform {

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The entry's secret as stored; nothing when no such entry exists.
  virtual std::expected<std::optional<SecretBytes>, std::string> get_secret() = 0;
  // Stores `secret` as the entry's secret, replacing an earlier one.
  virtual std::expected<void, std::string> set_secret(std::span<const std::uint8_t> secret) = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // A handle to the entry (service, account); fails when the store cannot be reached.
  virtual std::expected<std::unique_ptr<CredentialEntry>, std::string> entry(std::string_view service,
                                                                            std::string_view account) = 0;
};

struct LibsecretOptions {
  // Upper bound of every call to the Secret Service (connection, search, read, write).
  std::chrono::milliseconds timeout{10'000};
};

// The Secret Service of the session bus (gnome-keyring, KeePassXC, ...) through
// libsecret. Entries are items of the default collection with the attributes
// "service" and "account"; secrets are stored as raw bytes. It never unlocks or
// creates a collection itself, so it never shows a password prompt: a locked or
// missing default collection is an error.
std::shared_ptr<CredentialStore> make_libsecret_credential_store(LibsecretOptions options = {});

}  // namespace velmora::platform
