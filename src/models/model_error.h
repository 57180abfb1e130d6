// The error value of the model-file operations: a kind, a message, and optionally the
// error that caused it. Callers tell an integrity failure or a cancelled download from
// any other failure by the kind; the message is only ever shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::models {

// The text every integrity error begins with.
inline constexpr std::string_view kIntegrityErrorPrefix = "Model integrity verification failed: ";

enum class ModelErrorKind {
  Other,      // any failure not named below
  Integrity,  // the file is not the file the manifest describes (`integrity_error`)
  Cancelled,  // the caller's cancel flag stopped the operation
};

struct ModelError {
  std::string message;                     // the text shown to callers and pages
  std::shared_ptr<const ModelError> cause;  // what led to it; null when none
  // Set where the error is made; an error made with a cause is of kind Other.
  ModelErrorKind kind = ModelErrorKind::Other;

  // The message alone (what a caller answers with).
  const std::string& text() const { return message; }
  // The message followed by each cause's message, joined by ": ".
  std::string chain() const;
  bool is_integrity() const { return kind == ModelErrorKind::Integrity; }
  bool is_cancelled() const { return kind == ModelErrorKind::Cancelled; }
};

// An Integrity error: "Model integrity verification failed: " followed by `detail`.
ModelError integrity_error(std::string_view detail);
// A Cancelled error whose text is `message`.
ModelError cancelled_error(std::string message);
// An error whose text is `message` and whose cause is `cause`.
ModelError error_with_cause(std::string message, ModelError cause);
// A file-system error: its text is the system's message for `code`.
ModelError file_system_error(std::error_code code);
// The file-system error for the current `errno`.
ModelError last_file_system_error();

}  // namespace velmora::models
