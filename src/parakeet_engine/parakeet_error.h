// The error of model loading and inference.
#pragma once

#include <expected>
#include <string>

namespace velmora::parakeet_engine {

enum class ParakeetErrorKind {
  Ort,             // any failure of the runtime (loading, running, a tensor of the wrong type)
  Io,              // a file that cannot be read, or data that is not what it must be
  Shape,           // an array whose shape does not allow the read the engine has to make
  InputNotFound,   // a network input the engine needs is not declared
  OutputNotFound,  // a network output the engine needs is not declared
  TensorShape,     // a declared input whose type or shape the engine cannot build from
};

struct ParakeetError {
  ParakeetErrorKind kind = ParakeetErrorKind::Ort;
  // What happened: the runtime's message, the file error, the shape problem, or the
  // input / output name for the three "name" kinds.
  std::string detail;

  static ParakeetError ort(std::string message) { return {ParakeetErrorKind::Ort, std::move(message)}; }
  static ParakeetError io(std::string message) { return {ParakeetErrorKind::Io, std::move(message)}; }
  static ParakeetError shape(std::string message) { return {ParakeetErrorKind::Shape, std::move(message)}; }
  static ParakeetError input_not_found(std::string name) { return {ParakeetErrorKind::InputNotFound, std::move(name)}; }
  static ParakeetError output_not_found(std::string name) {
    return {ParakeetErrorKind::OutputNotFound, std::move(name)};
  }
  static ParakeetError tensor_shape(std::string name) { return {ParakeetErrorKind::TensorShape, std::move(name)}; }

  // The text callers show: "ORT error", "I/O error", "Array shape error", "Model input
  // not found: {name}", "Model output not found: {name}", "Failed to get tensor shape for
  // input: {name}". The detail of Ort, Io and Shape is not part of it.
  std::string display() const;
  // The display text followed by the detail where the display leaves it out (for logs).
  std::string describe() const;
};

template <class T>
using ParakeetResult = std::expected<T, ParakeetError>;

}  // namespace velmora::parakeet_engine
