/*
 * Turns a stored-secret error into two texts: a fixed one per kind that leaves the detail out, and
 * a log form that quotes it.
 */
#include "app/secrets/secret_store_error.h"

#include "core/json.h"

namespace velmora::secrets {

std::string SecretStoreError::display() const {
  switch (kind_) {
    case Kind::KeyUnavailable:
      return "secure credential storage is unavailable";
    case Kind::Crypto:
      return "stored credential could not be decrypted";
    case Kind::Encoding:
      return "stored credential data is invalid";
  }
  return {};
}

std::string SecretStoreError::debug() const {
  const char* name = kind_ == Kind::KeyUnavailable ? "KeyUnavailable" : kind_ == Kind::Crypto ? "Crypto" : "Encoding";
  // The `replace` handler swaps invalid UTF-8 in the detail for U+FFFD; the default handler would
  // throw.
  std::string quoted = core::Json(detail_).dump(-1, ' ', false, core::Json::error_handler_t::replace);
  return std::string(name) + "(" + quoted + ")";
}

}  // namespace velmora::secrets
