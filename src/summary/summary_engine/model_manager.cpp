/*
 * Keeps the table of built-in models and works out each one's status from the catalogue, the
 * manifest and the file on disk. The inventory rebuilds the whole table, while a readiness check
 * updates one entry through `set_status`. Both look at files without holding a lock, then take
 * `publish_mutex_` and look at the disk again before writing, since a download or deletion may
 * have changed the file during a long check. Lookups hand out copies, so a caller's status can be
 * out of date as soon as it is returned.
 */
#include "summary/summary_engine/model_manager.h"

#include <chrono>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"
#include "models/file_facts.h"
#include "models/manifest.h"
#include "models/verification.h"
#include "summary/summary_engine/model_manager_parts.h"
#include "summary/summary_engine/models.h"

namespace velmora::summary_engine {

void to_json(core::Json& json, const ModelStatus& status) {
  // Starts from an empty object, so fields of another kind are left out rather than written as
  // zero.
  json = core::Json::object();
  switch (status.kind) {
    case ModelStatus::Kind::NotDownloaded:
      json["type"] = "not_downloaded";
      break;
    case ModelStatus::Kind::Downloading:
      json["type"] = "downloading";
      json["progress"] = status.progress;
      break;
    case ModelStatus::Kind::Available:
      json["type"] = "available";
      break;
    case ModelStatus::Kind::Corrupted:
      json["type"] = "corrupted";
      json["file_size"] = status.file_size;
      json["expected_min_size"] = status.expected_min_size;
      break;
    case ModelStatus::Kind::Error:
      json["type"] = "error";
      // The capital E is part of the documented format, unlike the lower-case keys around it.
      json["Error"] = status.error;
      break;
  }
}

void to_json(core::Json& json, const ModelInfo& info) {
  json = core::Json::object();
  json["name"] = info.name;
  json["display_name"] = info.display_name;
  json["status"] = info.status;
  json["path"] = info.path.string();
  json["size_mb"] = info.size_mb;
  json["context_size"] = info.context_size;
  json["description"] = info.description;
  json["gguf_file"] = info.gguf_file;
}

std::uint64_t size_in_mib_rounded_up(std::uint64_t bytes) {
  constexpr std::uint64_t kMib = 1'048'576;
  // Dividing first and then adding one for a remainder cannot overflow, as adding `kMib - 1` up
  // front could near the top of the range. 1,048,576 bytes give 1, 1,048,577 give 2, and 0 gives
  // 0.
  return bytes / kMib + (bytes % kMib != 0 ? 1 : 0);
}

// `cache_` is built from the member `models_dir_`, because the parameter has already been moved
// from. This relies on `models_dir_` being declared before `cache_` in the class.
ModelManager::ModelManager(std::filesystem::path models_dir, ModelManagerOptions options)
    : models_dir_(std::move(models_dir)),
      options_(std::move(options)),
      cache_(models::VerificationCache::create(models_dir_)) {}

std::expected<void, std::string> ModelManager::init_model_manager_inventory() {
  if (auto made = core::make_private_folders(models_dir_); !made) {
    return std::unexpected(std::generic_category().message(made.error()));
  }
  // Must come before the inventory, whose file checks consult this cache.
  models::load_verification_cache(*cache_);
  return verify_builtin_inventory();
}

std::expected<void, std::string> ModelManager::verify_builtin_inventory() {
  auto started = std::chrono::steady_clock::now();
  // Filled apart from `table_`, so readers keep the previous table during slow checks and an early
  // return leaves it untouched.
  std::map<std::string, ModelInfo> table;
  // Whether the checks below found each model's file; none: not looked at (a download ran).
  std::map<std::string, std::optional<bool>> file_seen;
  for (const BuiltinModelDefinition& model : built_in_model_catalogue()) {
    auto entry = single_gguf_entry(
        model.name, fmt::format("Model integrity verification failed: '{}' is not a single GGUF artifact", model.name));
    if (!entry) return std::unexpected(entry.error());
    const models::ModelArtifactFile& file = entry->files.front();
    ModelInfo info{model.name,
                   model.display_name,
                   ModelStatus::not_downloaded(),
                   models_dir_ / file.filename,
                   size_in_mib_rounded_up(manifest_size(*entry)),
                   model.context_size,
                   model.description,
                   file.filename};
    // A file being downloaded is not checked, as it is still changing. The status copied here is
    // provisional: the empty `file_seen` value makes the publishing step read it again.
    if (is_downloading(model.name)) {
      std::shared_lock lock(table_mutex_);
      auto current = table_.find(model.name);
      info.status = current != table_.end() ? current->second.status : ModelStatus::downloading(0);
      file_seen[model.name] = std::nullopt;
    } else if (!models::query_file_facts(info.path)) {
      info.status = ModelStatus::not_downloaded();
      file_seen[model.name] = false;
    } else if (auto checked = models::verify_model_file(*cache_, model.name, info.path, file); checked) {
      info.status = ModelStatus::available();
      file_seen[model.name] = true;
    } else {
      info.status = status_after_failed_check(model.name, info.path, checked.error().text(), file.size);
      // Records presence, not integrity. A damaged file counts as seen, so if it is deleted before
      // publishing, "corrupted" still gives way to "not downloaded".
      file_seen[model.name] = true;
    }
    if (options_.after_file_check) options_.after_file_check(model.name);
    table.insert_or_assign(model.name, std::move(info));
  }
  {
    // Takes turns with a download's end and a deletion's removal, which change the file
    // and publish the status under this lock: what the checks above saw gives way to
    // what they did meanwhile, so a deleted model never reads "available".
    std::lock_guard publishing(publish_mutex_);
    std::set<std::string> published_meanwhile;
    for (auto& [name, info] : table) {
      const bool present = models::query_file_facts(info.path).has_value();
      const std::optional<bool>& seen = file_seen[name];
      // Example for the last condition: the file was absent when checked, then a download finished
      // and published "available". `present` is now true and `*seen` false, so the stale "not
      // downloaded" computed above is dropped. `!seen` is tested before `*seen` is read, which
      // also guarantees a value in the branch below.
      if (is_downloading(name) || !seen || (present && !*seen)) {
        published_meanwhile.insert(name);  // a download runs or ran, or its file came: its status stands
      } else if (!present && *seen) {
        info.status = ModelStatus::not_downloaded();
      }
    }
    // Old statuses are read under the same exclusive lock that swaps the tables, so no
    // `set_status` can slip in between and be lost. Only the status is carried over; a model
    // without an old entry keeps the one computed above.
    std::unique_lock lock(table_mutex_);
    for (const auto& name : published_meanwhile) {
      if (auto current = table_.find(name); current != table_.end()) table[name].status = current->second.status;
    }
    table_ = std::move(table);
  }
  VL_INFO(kModelManagerLogTarget, "Verified built-in model inventory in {}",
          describe_elapsed(std::chrono::steady_clock::now() - started));
  return {};
}

ModelStatus ModelManager::status_after_failed_check(const std::string& name, const std::filesystem::path& path,
                                                    const std::string& failure, std::uint64_t expected_size) {
  VL_WARN(kModelManagerLogTarget, "Built-in model '{}' failed integrity verification: {}", name, failure);
  auto facts = models::query_file_facts(path);
  // The size is measured after the failed check, and is 0 if the file has gone by then. A 700-byte
  // file where the manifest says 1,000 gives (700, 1000). Equal numbers are possible too, when the
  // length is right but the content is not.
  return ModelStatus::corrupted(facts ? facts->length : 0, expected_size);
}

std::optional<ModelInfo> ModelManager::get_model_info(std::string_view name) const {
  std::shared_lock lock(table_mutex_);
  // The map's default comparison takes only `std::string` keys, hence the temporary string.
  auto found = table_.find(std::string(name));
  if (found == table_.end()) return std::nullopt;
  return found->second;
}

std::vector<ModelInfo> ModelManager::list_models() const {
  std::shared_lock lock(table_mutex_);
  std::vector<ModelInfo> out;
  out.reserve(table_.size());
  for (const auto& [name, info] : table_) out.push_back(info);
  return out;
}

bool ModelManager::is_downloading(const std::string& name) const {
  std::shared_lock lock(downloads_mutex_);
  return active_downloads_.contains(name);
}

// Changes an existing entry and never adds one: an unknown name is ignored. It locks
// `table_mutex_` itself, so callers must not hold that lock; `publish_mutex_` may be held, as it
// comes first in the lock order.
void ModelManager::set_status(const std::string& name, ModelStatus status, std::optional<std::filesystem::path> path) {
  std::unique_lock lock(table_mutex_);
  auto found = table_.find(name);
  if (found == table_.end()) return;
  found->second.status = std::move(status);
  if (path) found->second.path = std::move(*path);
}

// Readiness: a model the table lacks, one being downloaded, and (without `refresh`) one
// not "available" are not ready without any check. Otherwise the file is checked (the
// verification cache answers for an unchanged file) and the table follows the result,
// or "not downloaded" when the file was deleted meanwhile.
bool ModelManager::is_model_ready(const std::string& name, bool refresh) {
  // A copy, so the path stays valid if an inventory replaces the table during the check.
  auto info = get_model_info(name);
  if (!info) return false;
  if (info->status.kind == ModelStatus::Kind::Downloading) return false;
  // With `refresh`, a model marked missing, corrupted or failed gets another look, so a good file
  // put in place since then can turn it "available".
  if (info->status.kind != ModelStatus::Kind::Available && !refresh) return false;
  auto entry = models::lookup_manifest_model(name);
  if (!entry || entry->files.empty()) return false;
  // One file is enough: the inventory refuses catalogue models whose entry does not hold exactly
  // one.
  const models::ModelArtifactFile& file = entry->files.front();
  auto checked = models::verify_model_file(*cache_, name, info->path, file);
  if (options_.after_file_check) options_.after_file_check(name);
  // Takes turns with a deletion: a file removed since the check is not published as there.
  std::lock_guard publishing(publish_mutex_);
  if (!models::query_file_facts(info->path)) {
    set_status(name, ModelStatus::not_downloaded());
    return false;
  }
  if (checked) {
    set_status(name, ModelStatus::available());
    return true;
  }
  // Reached only when the file is still there, so the failure is reported as "corrupted" rather
  // than as a missing file.
  set_status(name, status_after_failed_check(name, info->path, checked.error().text(), file.size));
  return false;
}

}  // namespace velmora::summary_engine
