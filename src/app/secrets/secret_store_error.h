// The error of the master key and of stored secrets.
#pragma once

#include <string>

namespace velmora::secrets {

class SecretStoreError {
 public:
  enum class Kind { KeyUnavailable, Crypto, Encoding };

  static SecretStoreError key_unavailable(std::string detail) { return {Kind::KeyUnavailable, std::move(detail)}; }
  static SecretStoreError crypto(std::string detail) { return {Kind::Crypto, std::move(detail)}; }
  static SecretStoreError encoding(std::string detail) { return {Kind::Encoding, std::move(detail)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The fixed text of the kind, without the detail: "secure credential storage is
  // unavailable", "stored credential could not be decrypted", "stored credential data
  // is invalid".
  std::string display() const;
  // For logs: the kind's name and the detail as a quoted, escaped string, e.g.
  // KeyUnavailable("no key-file path").
  std::string debug() const;

  bool operator==(const SecretStoreError&) const = default;

 private:
  SecretStoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace velmora::secrets
