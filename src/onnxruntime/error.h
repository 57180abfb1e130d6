// Failures of the ONNX Runtime binding as values.
#pragma once

#include <expected>
#include <string>

namespace velmora::onnxruntime {

// The library's own status codes (1..11), then the binding's (100 and up).
enum class ErrorCode : int {
  Fail = 1,
  InvalidArgument = 2,
  NoSuchFile = 3,
  NoModel = 4,
  EngineError = 5,
  RuntimeException = 6,
  InvalidProtobuf = 7,
  ModelLoaded = 8,
  NotImplemented = 9,
  InvalidGraph = 10,
  EpFail = 11,
  LibraryNotFound = 100,   // no candidate file exists (or the loader's search found none)
  LibraryUnusable = 101,   // the file exists but does not load, or has no entry point
  WrongVersion = 102,      // a library other than 1.22.0
  ApiUnavailable = 103,    // API version 22 is not offered, or a function of it is missing
  WrongTensor = 104,       // a value is not the tensor the caller asked for
};

struct Error {
  ErrorCode code = ErrorCode::Fail;
  std::string message;  // display text; the library's own message for its statuses
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}

}  // namespace velmora::onnxruntime
