/*
 * Wipes memory through OpenSSL's cleanse routine, skipping null or empty ranges.
 */
#include "platform/credentials/secret_bytes.h"

#include <openssl/crypto.h>

namespace velmora::platform {

void secure_zero(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace velmora::platform
