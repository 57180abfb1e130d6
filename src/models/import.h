// Installing model files the user already has: each chosen file is checked where it is,
// copied under the import's own temporary name (never the ".part" name of a download,
// whose resumable bytes stay), checked again as the copy, and only when every file of
// the model has passed are the copies renamed into place, all of them or none. The
// user's own files are never moved or changed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/runtime.h"
#include "models/manifest.h"
#include "models/model_error.h"

namespace velmora::models {

inline constexpr const char* kImportTemporarySuffix = ".import";
// An earlier file at a final path waits under this name while the import publishes.
inline constexpr const char* kImportBackupSuffix = ".import-replaced";

// The final path with ".import" appended to its file name; the integrity error "model
// path has no filename" for a path without one.
std::expected<std::filesystem::path, ModelError> import_temporary_path(const std::filesystem::path& path);

// Called with (bytes of the files verified so far, total bytes of the model), once
// after each file's copy has passed its check, on the importing thread.
using ImportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Imports every file of `model` from `chosen_paths` (matched by exact file name; other
// chosen files are ignored) into `destination` (created with its parents when missing).
// Errors, in the order they are checked: "Missing files: {names}"; "Select exactly one
// file named {name}"; "Cannot install {name}" (cause: the verification error) for a bad
// source; the folder's system error; the integrity error "model path has no filename";
// "Cannot copy {name}" (cause: the system error); "Cannot install {name}" for a bad copy;
// "Cannot publish {name}" (cause: the system error). A failure while copying or
// publishing deletes this import's temporary files first; a failed publish also puts
// back every file it had already renamed, so the folder holds what it held before.
// Records no fingerprint.
// Blocking (reads every byte three times): run it on the blocking pool.
std::expected<void, ModelError> import_model_files(const ModelArtifact& model,
                                                   const std::vector<std::filesystem::path>& chosen_paths,
                                                   const std::filesystem::path& destination,
                                                   const ImportProgress& progress = {});

// The same on the runtime's blocking pool; the arguments are copied.
core::Task<std::expected<void, ModelError>> spawn_import_model_files(core::Runtime& runtime, ModelArtifact model,
                                                                     std::vector<std::filesystem::path> chosen_paths,
                                                                     std::filesystem::path destination,
                                                                     ImportProgress progress = {});

}  // namespace velmora::models
