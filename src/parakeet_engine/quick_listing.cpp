/*
 * Gives each known speech model a status from what is cheap to look at: the running downloads,
 * file metadata and cached fingerprints. The listing takes copies of the engine's shared state,
 * works out one entry for each id, and at the end replaces the published map as a whole. A model
 * that is downloading is not looked at on disk, since its folder may be half written.
 */
#include "parakeet_engine/quick_listing.h"

#include <map>
#include <set>
#include <system_error>

#include "models/file_facts.h"
#include "parakeet_engine/discovery.h"

namespace velmora::parakeet_engine {

namespace {

// The status of an installed model folder from its files' metadata and fingerprints.
ParakeetModelStatus installed_status(const ParakeetEngine& engine, std::string_view model_id,
                                     const models::ModelArtifact& entry, const std::filesystem::path& folder,
                                     std::uint64_t expected_size) {
  // After the first file without a cached fingerprint the lookups stop, but the metadata checks go
  // on: a later file of the wrong size must still make the model corrupted, not verifying.
  bool all_fingerprinted = true;
  for (const auto& file : entry.files) {
    auto facts = models::query_file_facts(folder / file.filename);
    if (!facts || !facts->is_regular || facts->length != file.size) {
      return ParakeetModelStatus::corrupted(directory_size(folder), expected_size);
    }
    if (all_fingerprinted) {
      std::string key = std::string(model_id) + "/" + file.filename;
      all_fingerprinted =
          models::lookup_cached_fingerprint(*engine.verification_cache, key, file.sha256, facts->length, facts->modified);
    }
  }
  return all_fingerprinted ? ParakeetModelStatus::available() : ParakeetModelStatus::verifying();
}

}  // namespace

std::expected<std::vector<ParakeetModelInfo>, std::string> list_parakeet_models_quick(ParakeetEngine& engine) {
  // Working on copies means the disk is read below without the lock that guards the final swap.
  const std::set<std::string> downloading = engine.active_downloads.get();
  const std::map<std::string, ParakeetModelInfo> published = engine.model_infos.get();

  std::vector<ParakeetModelInfo> list;
  for (std::string_view id : PARAKEET_MODEL_IDS) {
    auto entry = parakeet_manifest_entry(id);
    if (!entry) return std::unexpected(entry.error());
    std::filesystem::path folder = engine.models_dir / id;
    std::uint64_t expected_size = 0;
    for (const auto& file : entry->files) expected_size += file.size;

    ParakeetModelStatus status;
    std::error_code ec;
    if (downloading.contains(std::string(id))) {
      auto found = published.find(std::string(id));
      // The last published status carries the download's progress; 0 stands in until one is
      // published.
      status = found != published.end() ? found->second.status : ParakeetModelStatus::downloading(0);
    } else if ((void)std::filesystem::status(folder, ec), ec) {
      // An absent folder sets ec, and so does one whose status cannot be read.
      status = ParakeetModelStatus::missing();
    } else {
      status = installed_status(engine, id, *entry, folder, expected_size);
    }
    list.push_back(parakeet_model_info(id, folder, expected_size, std::move(status)));
  }

  std::map<std::string, ParakeetModelInfo> fresh;
  // Keyed by info.name, while the lookup above uses the id: the two must agree for a download to
  // keep its status.
  for (const auto& info : list) fresh.emplace(info.name, info);
  {
    auto infos = engine.model_infos.lock();
    // The swap leaves the old map in fresh, which is destroyed only after the block has ended.
    infos->swap(fresh);
  }
  return list;
}

}  // namespace velmora::parakeet_engine
