// An in-memory credential store for tests, with switches for the ways a real store
// misbehaves.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials/credential_store.h"

namespace velmora::platform {

class FakeCredentialStore final : public CredentialStore,
                                  public std::enable_shared_from_this<FakeCredentialStore> {
 public:
  using Key = std::pair<std::string, std::string>;  // (service, account)

  std::expected<std::unique_ptr<CredentialEntry>, std::string> entry(std::string_view service,
                                                                    std::string_view account) override;

  // Direct access to the content (not counted as calls).
  void put(std::string_view service, std::string_view account, std::vector<std::uint8_t> secret);
  std::optional<std::vector<std::uint8_t>> peek(std::string_view service, std::string_view account) const;

  // Failure switches: an error text makes the matching calls fail with it.
  void set_unreachable(std::optional<std::string> text);  // `entry` fails
  void set_read_error(std::optional<std::string> text);   // `get_secret` fails (a locked keyring)
  void set_write_error(std::optional<std::string> text);  // `set_secret` fails
  // Writes are answered with success but kept nowhere.
  void set_forget_writes(bool forget);
  // Writes keep these bytes in place of the ones given.
  void set_write_override(std::optional<std::vector<std::uint8_t>> bytes);

  int reads() const;
  int writes() const;

 private:
  friend class FakeCredentialEntry;
  std::expected<std::optional<SecretBytes>, std::string> read(const Key& key);
  std::expected<void, std::string> write(const Key& key, std::span<const std::uint8_t> secret);

  mutable std::mutex mutex_;
  std::map<Key, std::vector<std::uint8_t>> entries_;
  std::optional<std::string> unreachable_, read_error_, write_error_;
  bool forget_writes_ = false;
  std::optional<std::vector<std::uint8_t>> write_override_;
  int reads_ = 0;
  int writes_ = 0;
};

}  // namespace velmora::platform
