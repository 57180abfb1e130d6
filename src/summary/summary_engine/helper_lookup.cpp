/*
 * Finds the helper executable by trying a fixed series of places and returning the first path that
 * exists. Variables are read only through the environment passed in, so a caller can run the
 * search on values of its own, while `process_lookup_environment` supplies the real ones. Nothing
 * is remembered between calls: each one looks at the file system again.
 */
#include "summary/summary_engine/helper_lookup.h"

#include <cstdlib>
#include <system_error>

#include "core/log.h"
#include "core/executable.h"
#include "core/unicode.h"

namespace velmora::summary_engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHelperLookupLogTarget = "app_lib::summary::summary_engine::sidecar";
constexpr const char* kNotFound =
    "llama-helper binary not found. Build it with `cmake --build build-release --target llama-helper`, or set "
    "TORVEN_LLAMA_HELPER env var.";

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> text_env(const HelperLookupEnvironment& env, const std::string& name) {
  // Without a getter, every variable counts as unset.
  if (!env.get_env) return std::nullopt;
  auto value = env.get_env(name);
  if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The error code overload keeps a failed look, such as a folder that may not be entered, from
// throwing; it then counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The first entry of `folder`, in the order the system lists them, whose name is UTF-8,
// begins "llama-helper" and does not end in ".d".
std::optional<fs::path> fuzzy_match(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be read is no match, not an error, so the search goes on to
  // the next place.
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = it->path().filename().string();
    if (!core::is_valid_utf8(name)) continue;
    if (name.starts_with("llama-helper") && !name.ends_with(".d")) return it->path();
  }
  return std::nullopt;
}

// The parent folder as a path walk sees it: none for "" and for a root alone.
std::optional<fs::path> parent_of(fs::path path) {
  // "/a/b/" has an empty last part, and its `parent_path` would be "/a/b" again; dropping the
  // slash first makes the result "/a".
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // a trailing "/"
  // A plain `parent_path` of "/" is "/" itself, so a walk upwards would never run out of parents.
  // A single name such as "app" still has a parent, the empty path, which in turn has none.
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

}  // namespace

HelperLookupEnvironment process_lookup_environment() {
  HelperLookupEnvironment env;
  env.get_env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied at once, because the pointer from `getenv` may stop being valid when the environment
    // changes.
    return std::string(value);
  };
  env.executable_dir = core::executable_dir();
  return env;
}

std::string exact_helper_file_name(const HelperLookupEnvironment& env) {
  // With TARGET unset this gives "llama-helper-x86_64-unknown-linux-gnu". The default replaces
  // only a missing or non-UTF-8 value; an empty TARGET is kept and gives "llama-helper-".
  return "llama-helper-" + text_env(env, "TARGET").value_or(kDefaultTarget);
}

std::expected<fs::path, std::string> find_llama_helper(const HelperLookupEnvironment& env) {
  // A value that names nothing on disk does not end the search; it falls through to the other
  // places without a log record.
  if (auto explicit_path = text_env(env, "TORVEN_LLAMA_HELPER"); explicit_path && !explicit_path->empty()) {
    if (path_exists(*explicit_path)) {
      VL_INFO(kHelperLookupLogTarget, "Using llama-helper from TORVEN_LLAMA_HELPER: {}", *explicit_path);
      return fs::path(*explicit_path);
    }
  }

  // An empty folder has to be skipped: joined with the file name it would give a relative path,
  // looked up in the working directory.
  if (!env.executable_dir.empty()) {
    const fs::path& dir = env.executable_dir;
    VL_INFO(kHelperLookupLogTarget, "Searching for llama-helper relative to executable: {}", dir.string());
    fs::path exact = dir / exact_helper_file_name(env);
    if (path_exists(exact)) {
      VL_INFO(kHelperLookupLogTarget, "Found exact match next to executable: {}", exact.string());
      return exact;
    }
    VL_INFO(kHelperLookupLogTarget, "Attempting fuzzy match in exe dir: {}", dir.string());
    if (auto found = fuzzy_match(dir)) {
      VL_INFO(kHelperLookupLogTarget, "Found fuzzy match next to executable: {}", found->string());
      return *found;
    }
  }

  if (auto resource_dir = text_env(env, "RESOURCE_DIR")) {
    VL_INFO(kHelperLookupLogTarget, "Searching for llama-helper in RESOURCE_DIR: {}", *resource_dir);
    fs::path exact = fs::path(*resource_dir) / exact_helper_file_name(env);
    if (path_exists(exact)) {
      VL_INFO(kHelperLookupLogTarget, "Found exact match in RESOURCE_DIR: {}", exact.string());
      return exact;
    }
    if (auto found = fuzzy_match(*resource_dir)) {
      VL_INFO(kHelperLookupLogTarget, "Found fuzzy match in RESOURCE_DIR: {}", found->string());
      return *found;
    }
  } else {
    VL_WARN(kHelperLookupLogTarget, "RESOURCE_DIR environment variable not set");
  }

  if (auto package_dir = text_env(env, "VELMORA_DEV_PACKAGE_DIR")) {
    // Two steps up: "/work/app/src" gives "/work/app", then "/work" as the root.
    auto parent = parent_of(*package_dir);
    auto root = parent ? parent_of(*parent) : std::nullopt;
    // Reached only when the earlier places had no hit, so a folder too shallow to have a root does
    // not hide a helper found there.
    if (!root) return std::unexpected("Failed to determine project root");
    // The release build is preferred when both trees hold a helper.
    for (const char* candidate : {"build-release/src/llama-helper", "build/src/llama-helper"}) {
      fs::path path = *root / candidate;
      if (path_exists(path)) {
        VL_INFO(kHelperLookupLogTarget, "Using dev llama-helper: {}", path.string());
        return path;
      }
    }
  }

  return std::unexpected(kNotFound);
}

}  // namespace velmora::summary_engine
