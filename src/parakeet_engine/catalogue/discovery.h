// Discovery: which catalogue models are installed and intact, checked against the
// model manifest and the recorded fingerprints, published in the engine's model list.
//
// Every function here reads files (verification may hash a whole model, about 640 MiB):
// call them on the runtime's blocking pool or a thread of your own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/manifest.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/catalogue/model_info.h"

namespace velmora::parakeet_engine {

// The model's manifest entry. The lookup's own error, or "Model integrity verification
// failed: invalid Parakeet manifest entry" when it is not a speech model of four files.
std::expected<models::ModelArtifact, std::string> parakeet_manifest_entry(std::string_view model_id);

// Verifies each file of `entry` in manifest order under the key "<id>/<file name>" (a
// recorded fingerprint spares the hashing). At the first failure every fingerprint of the
// model is forgotten and that failure's text is returned; later files are not looked at.
std::expected<void, std::string> verify_parakeet_model_files(ParakeetEngine& engine, std::string_view model_id,
                                                             const models::ModelArtifact& entry,
                                                             const std::filesystem::path& model_folder);

// Total length of the regular files directly in `folder` (not symbolic links, not
// subfolders); 0 when it cannot be listed; the sum so far when listing fails part-way.
std::uint64_t directory_size(const std::filesystem::path& folder);

// How a listing finds the status of a model whose folder exists: from its manifest entry,
// its folder and the total size the entry expects.
using InstalledModelStatus = std::function<ParakeetModelStatus(
    std::string_view model_id, const models::ModelArtifact& entry, const std::filesystem::path& folder,
    std::uint64_t expected_size)>;

// One entry per catalogue model, in catalogue order: Downloading (as last published, or
// progress 0) while a download runs, Missing without a model folder, else what
// `installed_status` finds. Replaces the engine's model list with the result. A manifest
// error ends the listing with that error and leaves the list as it was.
std::expected<std::vector<ParakeetModelInfo>, std::string> list_parakeet_models(
    ParakeetEngine& engine, const InstalledModelStatus& installed_status);

// One entry per catalogue model, in catalogue order: Downloading (as last published, or
// progress 0) while a download runs, Missing without a model folder, else Available or
// Corrupted by verification (the failure is logged as a warning). Replaces the engine's
// model list with the result. A manifest error ends discovery with that error and leaves
// the list as it was.
std::expected<std::vector<ParakeetModelInfo>, std::string> discover_parakeet_models(ParakeetEngine& engine);

// False before the engine exists; otherwise whether discovery finds any Available model.
// "Failed to discover Parakeet models: {}" when discovery fails.
std::expected<bool, std::string> has_available_parakeet_models();

}  // namespace velmora::parakeet_engine
