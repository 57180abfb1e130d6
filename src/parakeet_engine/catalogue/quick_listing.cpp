/*
 * Lists the models by handing list_parakeet_models a status rule that compares file metadata with
 * the manifest and then looks up recorded fingerprints. The rule is called with a model's manifest
 * entry, folder and expected total, and reads the engine's verification cache.
 */
#include "parakeet_engine/catalogue/quick_listing.h"

#include <string>

#include "models/file_facts.h"
#include "parakeet_engine/catalogue/discovery.h"

namespace velmora::parakeet_engine {

namespace {

// The status of an installed model folder from its files' metadata and fingerprints.
ParakeetModelStatus quick_installed_status(const ParakeetEngine& engine, std::string_view model_id,
                                     const models::ModelArtifact& entry, const std::filesystem::path& folder,
                                     std::uint64_t expected_size) {
  bool all_fingerprinted = true;
  for (const auto& file : entry.files) {
    auto facts = models::query_file_facts(folder / file.filename);
    // The first unfit file settles the result, whatever the fingerprints of earlier files said.
    if (!facts || !facts->is_regular || facts->length != file.size) {
      return ParakeetModelStatus::corrupted(directory_size(folder), expected_size);
    }
    // After one miss the lookups stop but the loop goes on, because a later file of the wrong size
    // must still turn Verifying into Corrupted.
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
  return list_parakeet_models(engine, [&engine](std::string_view id, const models::ModelArtifact& entry,
                                                const std::filesystem::path& folder, std::uint64_t expected_size) {
    return quick_installed_status(engine, id, entry, folder, expected_size);
  });
}

}  // namespace velmora::parakeet_engine
