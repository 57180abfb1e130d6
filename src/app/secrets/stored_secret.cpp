/*
 * Turns plaintext into prefixed stored text and back with AES-256-GCM from OpenSSL. Encryption
 * builds nonce, ciphertext and tag in one buffer and base64-encodes it; decryption splits the
 * decoded bytes at the same offsets, so the two must change together. Decryption passes unprefixed
 * values through, and hands out decrypted text after the tag check and then a UTF-8 check. The key
 * is a view supplied by the caller, and no key or text is kept between calls.
 */
#include "app/secrets/stored_secret.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <optional>

#include "app/secrets/base64.h"
#include "core/random.h"
#include "core/unicode.h"
#include "platform/credentials/secret_bytes.h"

namespace velmora::secrets {
namespace {

// The GCM limits for one message: 2^36 - 32 bytes is NIST's bound; the values here are
// the program's own limits on plaintext and on ciphertext with tag.
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;
constexpr std::uint64_t kMaxCiphertext = kMaxPlaintext + kTagSize;

// Frees the context on every return path; `EVP_CIPHER_CTX_free` accepts null, so a failed
// allocation needs no special case.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Reports the oldest error in this thread's OpenSSL queue and empties the rest, so a later failure
// is not described by a stale entry. With an empty queue, `fallback` is the text.
std::string openssl_text(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// The validator's description of the first invalid UTF-8 sequence, if any (overlong
// forms, surrogates and code points past U+10FFFF are invalid).
std::optional<std::string> utf8_error(std::string_view s) {
  auto bad = core::first_invalid_utf8(s);
  if (!bad) return std::nullopt;
  return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(*bad);
}

}  // namespace

bool has_stored_secret_prefix(std::string_view value) {
  return value.size() >= kStoredSecretPrefix.size() && value.starts_with(kStoredSecretPrefix);
}

std::expected<std::string, SecretStoreError> encrypt_with_key(MasterKeyView key, std::string_view plaintext) {
  // OpenSSL takes these lengths as `int`, so with a 32-bit `int` the second test is the tighter
  // one: 2147483647 bytes.
  if (plaintext.size() > kMaxPlaintext || plaintext.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(SecretStoreError::crypto("plaintext is longer than the cipher allows"));
  }
  // A 5-byte plaintext needs 12 + 5 + 16 = 33 bytes, with the ciphertext at offset 12 and the tag
  // at 17. Base64 makes 44 characters of it, 51 with the prefix.
  platform::SecretBytes sealed(kNonceSize + plaintext.size() + kTagSize);
  auto out = sealed.mutable_view();
  core::fill_random(out.first(kNonceSize));
  CipherContext c;
  int length = 0;
  // The nonce length is set before the call that passes key and nonce, because that call reads as
  // many nonce bytes as are configured. GCM adds no padding, so the tag's offset follows from the
  // plaintext size.
  if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(c.ctx, out.data() + kNonceSize, &length, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceSize + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + plaintext.size()) != 1) {
    return std::unexpected(SecretStoreError::crypto(openssl_text("encryption failed")));
  }
  return std::string(kStoredSecretPrefix) + base64_encode(sealed.view());
}

std::expected<std::string, SecretStoreError> decrypt_secret(MasterKeyView key, std::string_view value) {
  if (value.empty()) return std::string();
  if (!has_stored_secret_prefix(value)) return std::string(value);
  auto decoded = base64_decode(value.substr(kStoredSecretPrefix.size()));
  if (!decoded) return std::unexpected(SecretStoreError::encoding(decoded.error()));
  auto data = decoded->view();
  // Up to 11 bytes fail here as `Encoding`; 12 to 27 bytes hold a nonce but no full tag and fail
  // below as `Crypto`.
  if (data.size() <= kNonceSize - 1) return std::unexpected(SecretStoreError::encoding("ciphertext too short"));
  auto nonce = data.first(kNonceSize);
  auto rest = data.subspan(kNonceSize);
  if (rest.size() < kTagSize) {
    return std::unexpected(SecretStoreError::crypto("ciphertext is shorter than the authentication tag"));
  }
  if (rest.size() > kMaxCiphertext || rest.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(SecretStoreError::crypto("ciphertext is longer than the cipher allows"));
  }
  // 33 decoded bytes leave 21 after the nonce: 5 of ciphertext and 16 of tag.
  std::size_t n = rest.size() - kTagSize;
  platform::SecretBytes plain(n);
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(rest.begin() + static_cast<std::ptrdiff_t>(n), rest.end(), tag.begin());
  CipherContext c;
  int length = 0;
  if (c.ctx == nullptr || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(c.ctx, plain.mutable_view().data(), &length, rest.data(), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return std::unexpected(SecretStoreError::crypto(openssl_text("decryption failed")));
  }
  // The tag check (constant time inside OpenSSL).
  if (EVP_DecryptFinal_ex(c.ctx, plain.mutable_view().data() + length, &length) != 1) {
    ERR_clear_error();
    return std::unexpected(SecretStoreError::crypto("authentication failed"));
  }
  std::string_view text(reinterpret_cast<const char*>(plain.view().data()), plain.size());
  if (auto bad = utf8_error(text)) {
    return std::unexpected(SecretStoreError::encoding(*bad));
  }
  return std::string(text);
}

std::expected<void, SecretStoreError> decrypts_with_key(MasterKeyView key, std::string_view value) {
  if (!has_stored_secret_prefix(value)) return {};
  auto plain = decrypt_secret(key, value);
  if (!plain) return std::unexpected(plain.error());
  platform::secure_zero(*plain);
  return {};
}

}  // namespace velmora::secrets
