// Checking a model file on disk against its manifest entry: exact size, SHA-256 of the
// whole content and a quick format check. Verification never deletes, moves or changes
// the file it checks.
//
// Threads: `verify_artifact_content` and `verify_model_file` read whole files (several
// gigabytes) and block until done. Call them on the runtime's blocking pool
// (`Runtime::spawn_blocking`) or a thread of your own, never on a task-pool task; the
// `spawn_*` forms below do that for you.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/runtime.h"
#include "models/manifest.h"
#include "models/model_error.h"
#include "models/verification_cache.h"

namespace velmora::models {

using VerifyResult = std::expected<void, ModelError>;

// Full check of `path` against `file`, every time; the cache is not involved. Errors:
// "cannot inspect model artifact {path}" (cause: the system error); the integrity error
// "'{filename}' is {n} bytes; expected exactly {size} bytes"; "cannot open model
// artifact {path}" (cause: the system error); a read's system error; the integrity
// errors "SHA-256 mismatch for '{filename}'", "verified GGUF file has invalid magic",
// "verified ONNX file has an invalid ModelProto header", "verified vocabulary is not
// UTF-8", "verified vocabulary is empty".
VerifyResult verify_artifact_content(const std::filesystem::path& path, const ModelArtifactFile& file);

// The check for installed files: accepts a file whose length, modification time and
// expected digest match the fingerprint under `key` without reading it; otherwise runs
// `verify_artifact_content` and, when the file did not change meanwhile, records a new
// fingerprint. Any failure forgets the key's fingerprint first. The metadata failure is
// the flat text "cannot inspect model artifact {path}: {system error}".
VerifyResult verify_model_file(VerificationCache& cache, std::string_view key, const std::filesystem::path& path,
                               const ModelArtifactFile& file);

// The check on the runtime's blocking pool. The arguments are copied.
core::Task<VerifyResult> spawn_verify_model_file(core::Runtime& runtime, std::shared_ptr<VerificationCache> cache,
                                                 std::string key, std::filesystem::path path, ModelArtifactFile file);

// The same folder, with ".part" appended to the file name; the integrity error "model
// path has no filename" for a path without one (empty, a root, or ending in "..").
std::expected<std::filesystem::path, ModelError> partial_download_path(const std::filesystem::path& path);

}  // namespace velmora::models
