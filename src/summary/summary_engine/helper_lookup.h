// Finding the llama-helper executable that the helper process manager starts.
//
// Search order, the first hit wins:
//   1. TORVEN_LLAMA_HELPER, when set, not empty and naming a path that exists;
//   2. the running program's folder: the exact name "llama-helper-{TARGET}" (TARGET
//      defaults to "x86_64-unknown-linux-gnu"), then the first entry the folder lists
//      whose name begins "llama-helper" and does not end in ".d";
//   3. RESOURCE_DIR, the same two ways;
//   4. a development tree: with VELMORA_DEV_PACKAGE_DIR set (a folder two levels below
//      the project root), "build-release/src/llama-helper", then "build/src/llama-helper"
//      under the root.
// Log records go out under "app_lib::summary::summary_engine::sidecar".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::summary_engine {

inline constexpr const char* kDefaultTarget = "x86_64-unknown-linux-gnu";

// What the search reads besides the file system.
struct HelperLookupEnvironment {
  // The raw value of an environment variable, or nothing when it is not set.
  std::function<std::optional<std::string>(const std::string&)> get_env;
  // The folder of the running program; empty when it cannot be had.
  std::filesystem::path executable_dir;
};

// The process's own environment and executable folder.
HelperLookupEnvironment process_lookup_environment();

// "llama-helper-" + TARGET (when set and valid UTF-8) or the default target.
std::string exact_helper_file_name(const HelperLookupEnvironment& env);

// The helper's path, or "Failed to determine project root" (a development-tree folder
// without two parents), or the not-found text that begins "llama-helper binary not
// found." and ends "or set TORVEN_LLAMA_HELPER env var.". Blocking (reads folders);
// safe from any thread.
std::expected<std::filesystem::path, std::string> find_llama_helper(const HelperLookupEnvironment& env);

}  // namespace velmora::summary_engine
