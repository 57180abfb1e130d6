// How the database layer reaches the secret store: it never holds the master key
// itself. The secure-storage code installs its codec at start-up
// (`install_secret_codec`); until then, and in programs that never install one, the
// default codec behaves like a store whose master key cannot be had: plain values pass
// through, stored secrets ("enc:v1:" prefix) and encryption fail with
// "secure credential storage is unavailable".
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/database_error.h"

namespace velmora::database {

inline constexpr std::string_view kStoredSecretPrefix = "enc:v1:";

// Errors are the secret store's display texts: "secure credential storage is
// unavailable", "stored credential could not be decrypted", "stored credential data is
// invalid".
class SecretCodec {
 public:
  virtual ~SecretCodec() = default;
  // The stored-secret text of `plain` (always encrypts, whatever the input).
  virtual std::expected<std::string, std::string> encrypt_secret(std::string_view plain) = 0;
  // Plain text of a stored secret; values without the prefix come back unchanged.
  virtual std::expected<std::string, std::string> decrypt_if_encrypted(std::string_view value) = 0;
};

// Installs the process-wide codec (safe from any thread; replaces an earlier one).
// Passing null goes back to the default codec.
void install_secret_codec(std::shared_ptr<SecretCodec> codec);
std::shared_ptr<SecretCodec> secret_codec();

// Absent and "" unchanged; other values through `decrypt_if_encrypted`. A failure is the
// invalid-data error "secret encryption error: {store text}".
std::expected<std::optional<std::string>, DatabaseError> decrypt_optional_setting(
    const std::optional<std::string>& value);

// `encrypt_secret` of `plain`; a failure is the invalid-data error
// "secret encryption error: {store text}".
std::expected<std::string, DatabaseError> encrypt_secret_for_storage(std::string_view plain);

// Absent and "" unchanged (not encrypted); other values through `encrypt_secret`, whose
// error text is returned unchanged.
std::expected<std::optional<std::string>, std::string> encrypt_optional_secret(const std::optional<std::string>& plain);

}  // namespace velmora::database
