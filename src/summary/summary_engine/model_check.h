// The check of a built-in model's file before every generation: the file must be the one
// the embedded manifest describes. Two fast paths spare reading the whole file (several
// gigabytes): the process-wide memory of files already checked (VERIFIED_MODEL_CACHE)
// and the verification cache file kept in the models folder. Only when neither vouches
// for the file is its whole content hashed. Nothing here deletes or moves a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "models/file_facts.h"
#include "models/manifest.h"
#include "models/verification.h"
#include "summary/summary_engine/models.h"

namespace velmora::summary_engine {

// A file that passed the check, as it was then.
struct VerifiedModelRecord {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::optional<models::FileTime> modified;  // absent when the system reports none
};

struct VerifiedModel {
  BuiltinModelDefinition model;
  std::filesystem::path path;  // the verified GGUF file
};

// The full content check (exact size, SHA-256, GGUF header).
using ContentVerifier =
    std::function<models::VerifyResult(const std::filesystem::path&, const models::ModelArtifactFile&)>;

// The built-in models folder: `app_data_dir`/models/summary.
std::filesystem::path builtin_models_dir(const std::filesystem::path& app_data_dir);

// The catalogue entry of `model_name` and the path of its verified file, or the error
// text: "Unknown model: {name}"; "Model file not found: {path}. Please download the model
// '{name}' first."; the manifest lookup's error; "Model integrity verification failed:
// invalid GGUF manifest entry"; the content check's error; "Model integrity verification
// failed: model changed while it was being verified"; the system's text when the file
// cannot be inspected after the check. A success is remembered under the model name.
// Blocking (hashing may take a minute): call it from blocking work, never from a
// task-pool task. Safe from several threads at once. `verify` replaces the content check
// (tests); empty means `models::verify_artifact_content`.
std::expected<VerifiedModel, std::string> resolve_verified_model_path(const std::filesystem::path& app_data_dir,
                                                                     std::string_view model_name,
                                                                     const ContentVerifier& verify = {});

// Tests only: empties VERIFIED_MODEL_CACHE.
void forget_verified_models_for_tests();

}  // namespace velmora::summary_engine
