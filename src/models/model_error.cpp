/*
 * Builds the error values that the model-file code returns; each builder settles the kind on the
 * spot, and causes form a linked list that is walked only to print it.
 */
#include "models/model_error.h"

#include <cerrno>

namespace velmora::models {

std::string ModelError::chain() const {
  std::string out = message;
  for (const ModelError* c = cause.get(); c != nullptr; c = c->cause.get()) {
    out += ": ";
    out += c->message;
  }
  return out;
}

ModelError integrity_error(std::string_view detail) {
  std::string text(kIntegrityErrorPrefix);
  text += detail;
  return ModelError{std::move(text), nullptr, ModelErrorKind::Integrity};
}

ModelError cancelled_error(std::string message) {
  return ModelError{std::move(message), nullptr, ModelErrorKind::Cancelled};
}

// The kind stays Other even when the cause is an Integrity or Cancelled error, so wrapping hides
// the cause's kind from callers who test only the outer error.
ModelError error_with_cause(std::string message, ModelError cause) {
  return ModelError{std::move(message), std::make_shared<const ModelError>(std::move(cause))};
}

ModelError file_system_error(std::error_code code) { return ModelError{code.message(), nullptr}; }

ModelError last_file_system_error() { return file_system_error(std::error_code(errno, std::system_category())); }

}  // namespace velmora::models
