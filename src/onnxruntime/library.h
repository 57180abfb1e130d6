// Loading ONNX Runtime at run time and binding the functions we call.
//
// The library is opened with dlopen, never linked, so that a missing or wrong library
// is an error text and not a loader failure before main. Only version "1.22.0" is
// accepted, and only through API version 22. A library that was opened successfully is
// never unloaded: every handle made from it may live until the process ends.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "onnxruntime/error.h"
#include "onnxruntime/ort_abi.h"

namespace velmora::onnxruntime {

// File name (and soname) of the library.
inline constexpr const char* kLibrarySoname = "libonnxruntime.so.1";
// Environment variable that names the library file to use instead of the search.
inline constexpr const char* kLibraryEnvOverride = "VELMORA_ORT_LIBRARY";

class Library {
 public:
  // Opens the library file at `path` (dlopen) and binds it. A path without a slash is
  // looked up by the dynamic loader's own search. Errors: LibraryNotFound (that search
  // found no file it could open), LibraryUnusable (the file does not load or lacks
  // `OrtGetApiBase`), WrongVersion, ApiUnavailable.
  static Result<std::shared_ptr<const Library>> open(const std::string& path);

  // Binds an entry table that is already in memory: checks the version string, asks for
  // API 22 and reads every slot we call; a null slot is refused. `origin` names the
  // library in messages. Used by `open`, and by tests with tables of their own.
  static Result<std::shared_ptr<const Library>> bind(const abi::OrtApiBase* base, std::string origin);

  const abi::Api& api() const { return api_; }
  const std::string& version() const { return version_; }
  // Where the library came from (its path, or the name given to `bind`).
  const std::string& origin() const { return origin_; }
  // The library's build description ("ORT Build Info: ...").
  std::string build_info() const;

  // Turns a status into an Error and releases it. `status` must not be null.
  Error take_error(abi::OrtStatus* status) const;
  // nullptr -> success; otherwise the status's Error (released).
  Result<void> check(abi::OrtStatus* status) const;

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

 private:
  Library() = default;
  abi::Api api_{};
  std::string version_;
  std::string origin_;
};

// Where to look for the library, in order: the override (when set, it is the only
// candidate), the executable's folder, the build's default path, then the soname through
// the dynamic loader.
struct LibrarySearch {
  std::optional<std::filesystem::path> override_path;
  std::optional<std::filesystem::path> executable_dir;
  std::optional<std::filesystem::path> default_path;

  // The search of this process: $VELMORA_ORT_LIBRARY (when set and not empty), the
  // running program's folder, and the path fixed at build time.
  static LibrarySearch from_process();

  // The candidate files in search order (the soname last, unless overridden).
  std::vector<std::string> candidates() const;
};

// Opens the first candidate that exists as a file (the soname is always tried last);
// that candidate's failure is the result, the search does not go on past a library
// that exists but is unusable. An override that does not exist is LibraryNotFound.
Result<std::shared_ptr<const Library>> load_library(const LibrarySearch& search);

// The process's library: `load_library(LibrarySearch::from_process())`, done once on
// first success; a failure is returned and the next call searches again. Thread-safe.
Result<std::shared_ptr<const Library>> shared_library();

}  // namespace velmora::onnxruntime
