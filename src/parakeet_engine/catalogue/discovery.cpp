/*
 * Works out a status for each catalogue model and publishes the outcome as the engine's model
 * list. list_parakeet_models does the walk and takes the check for installed models as a callback;
 * discover_parakeet_models supplies one that verifies files and, on failure, measures the folder.
 * Downloads and the model list are shared through the engine, so the walk works from a copy of the
 * first and swaps the second in one step.
 */
#include "parakeet_engine/catalogue/discovery.h"

#include <map>
#include <set>
#include <system_error>

#include "core/log.h"
#include "models/verification.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

std::expected<models::ModelArtifact, std::string> parakeet_manifest_entry(std::string_view model_id) {
  auto entry = models::lookup_manifest_model(model_id);
  if (!entry) return std::unexpected(entry.error().text());
  if (entry->kind != models::ModelArtifactKind::Parakeet || entry->files.size() != 4) {
    return std::unexpected(models::integrity_error("invalid Parakeet manifest entry").text());
  }
  return *entry;
}

std::expected<void, std::string> verify_parakeet_model_files(ParakeetEngine& engine, std::string_view model_id,
                                                             const models::ModelArtifact& entry,
                                                             const std::filesystem::path& model_folder) {
  // An entry without files would pass; parakeet_manifest_entry rules that out by demanding four.
  for (const auto& file : entry.files) {
    std::string key = std::string(model_id) + "/" + file.filename;
    auto verified = models::verify_model_file(*engine.verification_cache, key, model_folder / file.filename, file);
    if (!verified) {
      models::forget_model_fingerprints(*engine.verification_cache, model_id);
      return std::unexpected(verified.error().text());
    }
  }
  return {};
}

std::uint64_t directory_size(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Kept apart from `ec`, so an entry that cannot be examined adds nothing while the listing
    // goes on.
    std::error_code entry_ec;
    auto status = it->symlink_status(entry_ec);
    if (entry_ec || !std::filesystem::is_regular_file(status)) continue;
    auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

std::expected<std::vector<ParakeetModelInfo>, std::string> list_parakeet_models(
    ParakeetEngine& engine, const InstalledModelStatus& installed_status) {
  // A copy taken once: a download that starts or ends during the loop does not change which branch
  // its model takes.
  const std::set<std::string> downloading = engine.active_downloads.get();
  std::vector<ParakeetModelInfo> list;
  for (std::string_view id : PARAKEET_MODEL_IDS) {
    auto entry = parakeet_manifest_entry(id);
    if (!entry) return std::unexpected(entry.error());
    std::filesystem::path folder = engine.models_dir / id;
    std::uint64_t expected_size = 0;
    for (const auto& file : entry->files) expected_size += file.size;

    ParakeetModelStatus status;
    // Filled by the status() call in the second condition, whose result is otherwise discarded.
    // Any error there counts as missing; a plain file at this path gives none and goes on to
    // installed_status.
    std::error_code ec;
    if (downloading.contains(std::string(id))) {
      auto infos = engine.model_infos.read();
      auto found = infos->find(std::string(id));
      status = found != infos->end() ? found->second.status : ParakeetModelStatus::downloading(0);
    } else if ((void)std::filesystem::status(folder, ec), ec) {
      status = ParakeetModelStatus::missing();
    } else {
      status = installed_status(id, *entry, folder, expected_size);
    }
    list.push_back(parakeet_model_info(id, folder, expected_size, std::move(status)));
  }

  std::map<std::string, ParakeetModelInfo> published;
  // Keyed by info.name while the download branch looks up by id, so the two must agree for
  // published progress to be found.
  for (const auto& info : list) published.emplace(info.name, info);
  {
    auto infos = engine.model_infos.lock();
    // The map is built beforehand and only swapped here; the old one ends up in `published` and is
    // destroyed after `infos` has gone out of scope.
    infos->swap(published);
  }
  return list;
}

std::expected<std::vector<ParakeetModelInfo>, std::string> discover_parakeet_models(ParakeetEngine& engine) {
  auto list = list_parakeet_models(engine, [&engine](std::string_view id, const models::ModelArtifact& entry,
                                                     const std::filesystem::path& folder, std::uint64_t expected_size) {
    auto verified = verify_parakeet_model_files(engine, id, entry, folder);
    if (verified) return ParakeetModelStatus::available();
    VL_WARN(kEngineLogTarget, "Parakeet model '{}' failed verification: {}", id, verified.error());
    return ParakeetModelStatus::corrupted(directory_size(folder), expected_size);
  });
  // Called whether or not the listing succeeded, before the result is returned.
  if (engine.after_discovery) engine.after_discovery();
  return list;
}

std::expected<bool, std::string> has_available_parakeet_models() {
  std::shared_ptr<ParakeetEngine> engine = current_parakeet_engine();
  if (!engine) return false;
  // Each call runs a full discovery, with its effects on the model list and the hook; the shared
  // pointer keeps the engine alive meanwhile.
  auto list = discover_parakeet_models(*engine);
  if (!list) return std::unexpected("Failed to discover Parakeet models: " + list.error());
  for (const auto& info : *list) {
    if (info.status.kind == ParakeetModelStatus::Kind::Available) return true;
  }
  return false;
}

}  // namespace velmora::parakeet_engine
