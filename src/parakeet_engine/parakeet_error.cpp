/*
 * Gives an error two texts: a short one by kind, and a longer one for logs that adds the detail.
 */
#include "parakeet_engine/parakeet_error.h"

namespace velmora::parakeet_engine {

std::string ParakeetError::display() const {
  switch (kind) {
    case ParakeetErrorKind::Ort: return "ORT error";
    case ParakeetErrorKind::Io: return "I/O error";
    case ParakeetErrorKind::Shape: return "Array shape error";
    case ParakeetErrorKind::InputNotFound: return "Model input not found: " + detail;
    case ParakeetErrorKind::OutputNotFound: return "Model output not found: " + detail;
    case ParakeetErrorKind::TensorShape: return "Failed to get tensor shape for input: " + detail;
  }
  // Reached only when `kind` holds none of the listed values.
  return "ORT error";
}

std::string ParakeetError::describe() const {
  switch (kind) {
    case ParakeetErrorKind::Ort:
    case ParakeetErrorKind::Io:
    case ParakeetErrorKind::Shape:
      // An `Io` error with detail "no file" gives "I/O error (no file)"; an empty detail adds no
      // brackets.
      return detail.empty() ? display() : display() + " (" + detail + ")";
    // The other kinds already have the name in their display text.
    default: return display();
  }
}

}  // namespace velmora::parakeet_engine
