// The llama library, opened at run time from one folder.
//
// The folder holds libllama.v0.5.0.so, the two ggml libraries it needs (found through
// its $ORIGIN run path) and the CPU back ends libggml-cpu-*.so, of which the library
// loads the best one for this processor. A library that was opened is never closed:
// models and contexts made from it may live until the process ends.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "llama_helper/llama_abi.h"

namespace velmora::llama_helper {

// Environment variable naming the library folder; it replaces every other place.
inline constexpr const char* kLibraryDirEnv = "VELMORA_LLAMA_LIB_DIR";
// Environment variable that, set to "1", shows the library's records below warn level.
inline constexpr const char* kVerboseEnv = "VELMORA_LLAMA_VERBOSE";

// Where the library folder comes from, in order: `override_dir` (when set, the only
// candidate), `executable_dir`/llama when it holds the library, else `default_dir`.
struct LibraryDirSearch {
  std::optional<std::filesystem::path> override_dir;
  std::optional<std::filesystem::path> executable_dir;
  std::optional<std::filesystem::path> default_dir;

  // The search of this process: $VELMORA_LLAMA_LIB_DIR (when set and not empty), the
  // running program's folder, and the folder fixed at build time.
  static LibraryDirSearch from_process();

  // The chosen folder; nullopt when no rule gives one (no override, nothing beside
  // the executable, no build-time folder).
  std::optional<std::filesystem::path> choose() const;
};

class LlamaLibrary {
 public:
  // Opens the library in `dir`, checks that its version is abi::kRequiredVersion, binds
  // every function of abi::Functions, routes its log records through
  // `library_log_callback`, loads the CPU back end from `dir` and initialises the
  // library. The error is the cause as one sentence ("... cannot open shared object
  // file ...", "version 0.6.0 is not supported ...", "no CPU back end ... in DIR").
  static std::expected<std::unique_ptr<LlamaLibrary>, std::string> open(const std::filesystem::path& dir);

  const abi::Functions& fn() const { return fn_; }
  const std::string& version() const { return version_; }
  const std::filesystem::path& path() const { return path_; }

  LlamaLibrary(const LlamaLibrary&) = delete;
  LlamaLibrary& operator=(const LlamaLibrary&) = delete;

 private:
  LlamaLibrary() = default;
  abi::Functions fn_{};
  std::string version_;
  std::filesystem::path path_;
};

}  // namespace velmora::llama_helper
