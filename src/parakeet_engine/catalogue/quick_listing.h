// The quick model list: the state of each catalogue model from directory information
// and the recorded fingerprints alone, never reading a model file's content.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/catalogue/model_info.h"

namespace velmora::parakeet_engine {

// One entry per catalogue model, in catalogue order:
// - a model being downloaded: the status the model list holds for it (Downloading 0
//   when it holds none);
// - no model folder: Missing;
// - a model file absent, not a regular file, or not of its manifest size: Corrupted
//   (the regular files in the folder against the manifest total);
// - every file matched by a recorded fingerprint of its current size and modification
//   time and the manifest digest: Available; otherwise Verifying (only a full discovery
//   hashes files and turns it into Available or Corrupted).
// Replaces the engine's model list with the result. A manifest error ends the listing
// with that error and leaves the list as it was. Blocking (file metadata only), cheap.
std::expected<std::vector<ParakeetModelInfo>, std::string> list_parakeet_models_quick(ParakeetEngine& engine);

}  // namespace velmora::parakeet_engine
