#pragma once

#include <optional>
#include <shared_mutex>
#include <string>

namespace velmora::app {

// Managed state: why secure storage of secrets is unavailable (no text: it works).
struct SecureStorageState {
  std::shared_mutex mutex;
  std::optional<std::string> unavailable_reason;
};

}  // namespace velmora::app
