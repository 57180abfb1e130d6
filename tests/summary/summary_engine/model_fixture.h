// Shared pieces of the built-in engine tests: small model files under a test manifest,
// and small helpers for results and waits.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <expected>
#include <functional>
#include <type_traits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "models/manifest.h"
#include "models/model_fixtures.h"
#include "summary/summary_engine/model_check.h"
#include "support/temp_dir.h"

namespace velmora::summary_engine::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

inline std::string gguf_bytes(std::size_t size, unsigned seed) {
  return models::testing::model_bytes(models::ModelArtifactFormat::Gguf, size, seed);
}

// The built-in manifest with the file size and digest of the named GGUF entries replaced
// (their digests are known then, so a placeholder mark on them goes), so that small
// files made by a test pass the full check; `change` edits it further.
// `host`: the host its addresses must lie on (nothing: the program's).
inline void install_test_manifest(const std::map<std::string, std::string>& files,
                                  const std::function<void(core::Json&)>& change = {},
                                  std::optional<std::string> host = std::nullopt) {
  auto manifest = core::parse_json(models::embedded_manifest_text());
  ASSERT_TRUE(manifest.has_value());
  for (auto& entry : (*manifest)["models"]) {
    auto it = files.find(entry["name"].get<std::string>());
    if (it == files.end()) continue;
    entry["files"][0]["size"] = it->second.size();
    entry["files"][0]["sha256"] = models::testing::sha256_hex(it->second);
    entry.erase("placeholderFields");
  }
  if (change) change(*manifest);
  models::replace_checked_in_manifest_for_tests(core::dump_json(*manifest), std::move(host));
}

inline void restore_manifest() {
  models::replace_checked_in_manifest_for_tests(std::string(models::embedded_manifest_text()));
}

// A data folder whose built-in models folder holds small files for the four models,
// each passing the full check under the test manifest.
class ModelFolder {
 public:
  ModelFolder() {
    unsigned seed = 1;
    for (const char* name : {"gemma4:e2b", "gemma4:e4b", "gemma3:1b", "gemma3:4b"}) {
      bytes_[name] = gguf_bytes(4096 + seed, seed);
      write_file(path_of(name), bytes_[name]);
      ++seed;
    }
    install_test_manifest(bytes_);
    forget_verified_models_for_tests();
  }
  ~ModelFolder() {
    restore_manifest();
    forget_verified_models_for_tests();
  }
  ModelFolder(const ModelFolder&) = delete;
  ModelFolder& operator=(const ModelFolder&) = delete;

  const fs::path& data_dir() const { return dir_.path(); }
  fs::path path_of(const std::string& name) const {
    return builtin_models_dir(dir_.path()) / find_builtin_model(name)->gguf_file;
  }
  const std::string& bytes_of(const std::string& name) { return bytes_[name]; }

 private:
  TempDir dir_;
  std::map<std::string, std::string> bytes_;
};

// Counts the full checks and runs the real one (after `before_check`, when set).
class CountingVerifier {
 public:
  ContentVerifier verifier() {
    return [this](const fs::path& path, const models::ModelArtifactFile& file) {
      ++calls;
      if (before_check) before_check(path);
      return models::verify_artifact_content(path, file);
    };
  }
  int calls = 0;
  std::function<void(const fs::path&)> before_check;
};

// The value ("(success)" when it is not text), or "error: " and the error text.
template <class T, class E>
std::string shown(const std::expected<T, E>& result) {
  if (result) {
    if constexpr (std::is_same_v<T, std::string>) {
      return *result;
    } else {
      return "(success)";
    }
  }
  if constexpr (std::is_same_v<E, std::string>) {
    return "error: " + result.error();
  } else {
    return "error: " + result.error().message;
  }
}

// Polls `condition` for up to `limit`.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

}  // namespace velmora::summary_engine::testing
