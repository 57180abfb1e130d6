/*
 * Keeps the process-wide secret codec behind a mutex and passes the database layer's encryption
 * and decryption through it. The helpers fetch the codec anew on each call, so a newly installed
 * one counts from the next call on. They differ in how they treat empty input and in whether a
 * failure becomes a DatabaseError or stays the codec's own text.
 */
#include "database/secret_codec.h"

#include <mutex>

namespace velmora::database {
namespace {

constexpr const char* kUnavailable = "secure credential storage is unavailable";

class UnavailableCodec final : public SecretCodec {
 public:
  std::expected<std::string, std::string> encrypt_secret(std::string_view) override {
    return std::unexpected(std::string(kUnavailable));
  }
  std::expected<std::string, std::string> decrypt_if_encrypted(std::string_view value) override {
    if (value.size() < kStoredSecretPrefix.size() || !value.starts_with(kStoredSecretPrefix)) {
      return std::string(value);
    }
    return std::unexpected(std::string(kUnavailable));
  }
};

std::mutex g_mutex;
std::shared_ptr<SecretCodec> g_codec;

}  // namespace

void install_secret_codec(std::shared_ptr<SecretCodec> codec) {
  std::lock_guard lock(g_mutex);
  g_codec = std::move(codec);
}

std::shared_ptr<SecretCodec> secret_codec() {
  std::lock_guard lock(g_mutex);
  if (!g_codec) return std::make_shared<UnavailableCodec>();
  // The caller gets a share in the ownership and uses the codec after the lock is released, so the
  // codec stays alive even when another one is installed meanwhile.
  return g_codec;
}

std::expected<std::optional<std::string>, DatabaseError> decrypt_optional_setting(
    const std::optional<std::string>& value) {
  if (!value || value->empty()) return value;
  auto plain = secret_codec()->decrypt_if_encrypted(*value);
  if (!plain) return std::unexpected(DatabaseError::invalid_data("secret encryption error: " + plain.error()));
  return std::optional<std::string>(std::move(*plain));
}

std::expected<std::string, DatabaseError> encrypt_secret_for_storage(std::string_view plain) {
  // Empty text is encrypted here too, unlike in encrypt_optional_secret, so a caller that wants ""
  // left alone must test for it first.
  auto stored = secret_codec()->encrypt_secret(plain);
  if (!stored) return std::unexpected(DatabaseError::invalid_data("secret encryption error: " + stored.error()));
  return *stored;
}

std::expected<std::optional<std::string>, std::string> encrypt_optional_secret(const std::optional<std::string>& plain) {
  if (!plain || plain->empty()) return plain;
  auto stored = secret_codec()->encrypt_secret(*plain);
  if (!stored) return std::unexpected(stored.error());
  return std::optional<std::string>(std::move(*stored));
}

}  // namespace velmora::database
