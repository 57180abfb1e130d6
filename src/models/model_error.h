// The error value of the model-file operations: a message, and optionally the error
// that caused it. Integrity errors (the file is not the file the manifest describes)
// carry the fixed prefix below in their message.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::models {

inline constexpr std::string_view kIntegrityErrorPrefix = "Model integrity verification failed: ";

struct ModelError {
  std::string message;                     // the text shown to callers and pages
  std::shared_ptr<const ModelError> cause;  // what led to it; null when none

  // The message alone (what a caller answers with).
  const std::string& text() const { return message; }
  // The message followed by each cause's message, joined by ": ".
  std::string chain() const;
  bool is_integrity() const { return message.starts_with(kIntegrityErrorPrefix); }
};

// "Model integrity verification failed: " followed by `detail`.
ModelError integrity_error(std::string_view detail);
// An error whose text is `message` and whose cause is `cause`.
ModelError error_with_cause(std::string message, ModelError cause);
// A file-system error: its text is the system's message for `code`.
ModelError file_system_error(std::error_code code);
// The file-system error for the current `errno`.
ModelError last_file_system_error();

}  // namespace velmora::models
