// The stored-secret text: "enc:v1:" followed by base64 of a 12-byte nonce, the
// AES-256-GCM ciphertext of the UTF-8 plaintext and the 16-byte tag (no associated
// data). All functions here are pure apart from the random nonce and safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/secrets/secret_store_error.h"

namespace velmora::secrets {

inline constexpr std::string_view kStoredSecretPrefix = "enc:v1:";
inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using MasterKeyView = std::span<const std::uint8_t, kMasterKeySize>;

// True for values of at least 7 characters that begin with "enc:v1:".
bool has_stored_secret_prefix(std::string_view value);

// Encrypts with `key` under a fresh random nonce. Fails with `Crypto` past the cipher's
// length limit.
std::expected<std::string, SecretStoreError> encrypt_with_key(MasterKeyView key, std::string_view plaintext);

// The plaintext of a stored secret; "" and values without the prefix come back
// unchanged. `Encoding` for bad base64 ("ciphertext too short" for 11 bytes or less)
// and non-UTF-8 plaintext, `Crypto` when the tag does not match or the data is shorter
// than the tag.
std::expected<std::string, SecretStoreError> decrypt_secret(MasterKeyView key, std::string_view value);

// Checks that a prefixed value decrypts with `key` (the plaintext is zeroed and
// dropped); every other value passes.
std::expected<void, SecretStoreError> decrypts_with_key(MasterKeyView key, std::string_view value);

}  // namespace velmora::secrets
