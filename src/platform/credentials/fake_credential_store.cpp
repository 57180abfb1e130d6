/*
 * Keeps secrets in a map under one mutex and lets a test choose how calls fail. An entry handle
 * holds no secret: it keeps the store alive through a shared pointer and forwards reads and writes
 * with its key, so the read and write switches also act on handles made before they were set.
 * Direct puts and peeks bypass the switches.
 */
#include "platform/credentials/fake_credential_store.h"

namespace velmora::platform {

class FakeCredentialEntry final : public CredentialEntry {
 public:
  FakeCredentialEntry(std::shared_ptr<FakeCredentialStore> store, FakeCredentialStore::Key key)
      : store_(std::move(store)), key_(std::move(key)) {}
  std::expected<std::optional<SecretBytes>, std::string> get_secret() override { return store_->read(key_); }
  std::expected<void, std::string> set_secret(std::span<const std::uint8_t> secret) override {
    return store_->write(key_, secret);
  }

 private:
  std::shared_ptr<FakeCredentialStore> store_;
  FakeCredentialStore::Key key_;
};

std::expected<std::unique_ptr<CredentialEntry>, std::string> FakeCredentialStore::entry(std::string_view service,
                                                                                       std::string_view account) {
  {
    std::lock_guard lock(mutex_);
    // Tested only when a handle is made; an entry obtained earlier goes on working while the store
    // counts as unreachable.
    if (unreachable_) return std::unexpected(*unreachable_);
  }
  // shared_from_this needs a store already owned by a shared_ptr; otherwise it throws
  // std::bad_weak_ptr.
  return std::make_unique<FakeCredentialEntry>(shared_from_this(), Key{std::string(service), std::string(account)});
}

std::expected<std::optional<SecretBytes>, std::string> FakeCredentialStore::read(const Key& key) {
  std::lock_guard lock(mutex_);
  // Counted before the error switch is tested, so failed reads are included; writes are counted
  // the same way.
  ++reads_;
  if (read_error_) return std::unexpected(*read_error_);
  auto it = entries_.find(key);
  // An absent key is a success with an empty optional, while a stored secret of zero bytes gives
  // an optional that holds an empty buffer.
  if (it == entries_.end()) return std::optional<SecretBytes>{};
  return std::optional<SecretBytes>{SecretBytes(it->second)};
}

std::expected<void, std::string> FakeCredentialStore::write(const Key& key, std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  ++writes_;
  // The switches have an order: an error wins over forgetting, and forgetting wins over the
  // override.
  if (write_error_) return std::unexpected(*write_error_);
  if (forget_writes_) return {};
  if (write_override_) {
    entries_[key] = *write_override_;
  } else {
    entries_[key].assign(secret.begin(), secret.end());
  }
  return {};
}

void FakeCredentialStore::put(std::string_view service, std::string_view account, std::vector<std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  entries_[Key{std::string(service), std::string(account)}] = std::move(secret);
}

std::optional<std::vector<std::uint8_t>> FakeCredentialStore::peek(std::string_view service,
                                                                   std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Key{std::string(service), std::string(account)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Passing nullopt clears the failure again, as it does for the other optional switches.
void FakeCredentialStore::set_unreachable(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  unreachable_ = std::move(text);
}
void FakeCredentialStore::set_read_error(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(text);
}
void FakeCredentialStore::set_write_error(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(text);
}
void FakeCredentialStore::set_forget_writes(bool forget) {
  std::lock_guard lock(mutex_);
  forget_writes_ = forget;
}
void FakeCredentialStore::set_write_override(std::optional<std::vector<std::uint8_t>> bytes) {
  std::lock_guard lock(mutex_);
  write_override_ = std::move(bytes);
}
int FakeCredentialStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}
int FakeCredentialStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace velmora::platform
