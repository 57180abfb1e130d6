/*
 * Decides whether a built-in model's file may be used, going from the cheapest proof to the
 * dearest: the record in memory, the fingerprint in the models folder, then the full content
 * check. All three are tied to the file's length and modification time, which are read before the
 * checks and, unless memory vouches for the file, once more after them. A success is stored in the
 * shared map, so the next call for an unchanged file ends early.
 */
#include "summary/summary_engine/model_check.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "models/model_error.h"
#include "models/verification_cache.h"

namespace velmora::summary_engine {
namespace {

namespace fs = std::filesystem;

struct VerifiedModelCache {
  // Lookups share the lock and only changes take it alone. It is not held during a content check,
  // so two threads may check the same file at once; each then stores its own record.
  std::shared_mutex mutex;
  // The transparent comparison lets `find` take a `string_view` without building a string.
  std::map<std::string, VerifiedModelRecord, std::less<>> records;  // by model name
};

// Process-wide, never persisted; an entry is replaced after every successful full check.
VerifiedModelCache VERIFIED_MODEL_CACHE;

bool still_verified(std::string_view name, const fs::path& path, const models::FileFacts& facts) {
  auto& cache = VERIFIED_MODEL_CACHE;
  std::shared_lock lock(cache.mutex);
  auto it = cache.records.find(name);
  if (it == cache.records.end()) return false;
  const VerifiedModelRecord& r = it->second;
  // The path is compared too, since the same model name under another data folder is a different
  // file. Two absent modification times count as equal here.
  return r.path == path && r.size == facts.length && r.modified == facts.modified;
}

// Fast path 2: the models folder's verification cache holds a fingerprint of this very
// file under the model name, with the manifest's digest. Only reads the cache file.
bool fingerprinted_in_folder(const fs::path& path, std::string_view name, const models::ModelArtifactFile& file,
                             const models::FileFacts& facts) {
  if (!path.has_parent_path()) return false;
  auto bytes = models::read_verification_cache_file(path.parent_path() / models::kVerificationCacheFileName);
  if (!bytes) return false;
  auto entries = models::parse_verification_cache(*bytes);
  // Unlike the memory record, a fingerprint needs a modification time; without one the content is
  // checked in full.
  if (!entries || !facts.modified) return false;
  auto it = entries->find(std::string(name));
  if (it == entries->end()) return false;
  const auto& fp = it->second;
  // The digest is the one stored with the fingerprint, not computed now. When the manifest names a
  // new digest, the old fingerprint stops matching and the file is read again.
  return fp.size == facts.length && fp.modified == *facts.modified && fp.sha256 == file.sha256;
}

}  // namespace

fs::path builtin_models_dir(const fs::path& app_data_dir) { return app_data_dir / "models" / "summary"; }

std::expected<VerifiedModel, std::string> resolve_verified_model_path(const fs::path& app_data_dir,
                                                                     std::string_view model_name,
                                                                     const ContentVerifier& verify) {
  auto model = find_builtin_model(model_name);
  if (!model) return std::unexpected(fmt::format("Unknown model: {}", model_name));
  fs::path path = builtin_models_dir(app_data_dir) / model->gguf_file;

  // Taken before any check, as the baseline for the comparison at the end.
  auto before = models::query_file_facts(path);
  if (!before) {
    return std::unexpected(
        fmt::format("Model file not found: {}. Please download the model '{}' first.", path.string(), model_name));
  }
  // A hit returns before the manifest is consulted.
  if (still_verified(model_name, path, *before)) return VerifiedModel{std::move(*model), std::move(path)};

  auto entry = models::lookup_manifest_model(model_name);
  if (!entry) return std::unexpected(entry.error().text());
  // Exactly one file is required because only the first is checked below, and `front` needs a list
  // that is not empty.
  if (entry->kind != models::ModelArtifactKind::Gguf || entry->files.size() != 1) {
    return std::unexpected(models::integrity_error("invalid GGUF manifest entry").text());
  }
  const models::ModelArtifactFile& file = entry->files.front();

  if (!fingerprinted_in_folder(path, model_name, file, *before)) {
    auto checked = verify ? verify(path, file) : models::verify_artifact_content(path, file);
    if (!checked) return std::unexpected(checked.error().text());
  }

  // The check may run for long, and its result holds only for the bytes it read. A file of 4000
  // bytes before and 4100 after is refused, and so is one of equal length with a new modification
  // time.
  auto after = models::query_file_facts(path);
  if (!after) return std::unexpected(models::file_system_error(after.error()).text());
  if (after->length != before->length || after->modified != before->modified) {
    return std::unexpected(models::integrity_error("model changed while it was being verified").text());
  }

  {
    auto& cache = VERIFIED_MODEL_CACHE;
    std::unique_lock lock(cache.mutex);
    // Replaces an older record of the same name, as after a new download. The path is copied here
    // because the return below moves it away.
    cache.records.insert_or_assign(std::string(model_name),
                                   VerifiedModelRecord{path, after->length, after->modified});
  }
  return VerifiedModel{std::move(*model), std::move(path)};
}

// After this the next check starts again from the folder's fingerprint, which stays on disk.
void forget_verified_models_for_tests() {
  auto& cache = VERIFIED_MODEL_CACHE;
  std::unique_lock lock(cache.mutex);
  cache.records.clear();
}

}  // namespace velmora::summary_engine
