// Whether secure storage of secrets works, as managed state shared by the secrets
// start-up step, the secret migration and the status command.
#pragma once

#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace velmora::core {

inline constexpr const char* kSecureStorageUnavailableMessage =
    "Secure credential storage is unavailable. Existing credentials were left unchanged; unlock or repair the "
    "operating-system credential store, then restart Velmora.";

// Managed state: why secure storage of secrets is unavailable (no text: it works).
struct SecureStorageState {
  std::shared_mutex mutex;
  std::optional<std::string> unavailable_reason;
};

// Sets the one user-facing unavailability message (replacing an earlier one).
inline void mark_secure_storage_unavailable(SecureStorageState& state) {
  std::unique_lock lock(state.mutex);
  state.unavailable_reason = kSecureStorageUnavailableMessage;
}

// Removes the message.
inline void clear_secure_storage_unavailable(SecureStorageState& state) {
  std::unique_lock lock(state.mutex);
  state.unavailable_reason.reset();
}

// A copy of the message (nothing while secure storage works).
inline std::optional<std::string> secure_storage_message(SecureStorageState& state) {
  std::shared_lock lock(state.mutex);
  return state.unavailable_reason;
}

}  // namespace velmora::core
