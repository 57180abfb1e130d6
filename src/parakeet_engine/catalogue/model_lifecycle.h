// Making a model the engine's loaded model, and freeing it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "parakeet_engine/catalogue/engine.h"

namespace velmora::parakeet_engine {

// Loads the model `model_id` as the engine's one model in memory. Checks, in order:
// "Model {} not found" (no entry in the model list: run discovery first); "Parakeet model
// {} is not downloaded" / "is currently downloading" / "has error: {}" / "is corrupted and
// cannot be loaded" by the listed status; the manifest entry's error; the verification
// error (the model is then listed Corrupted and the loaded model stays). A model that is
// already loaded is only verified. Otherwise the current model is unloaded first, and a
// failure to read the new one is "Failed to load Parakeet model {}: {}" with nothing
// loaded. The new model's sessions are made for `workload` (session_config.h); a model
// already loaded keeps the sessions it has. Blocking (verification, session creation);
// waits for a running transcription before it replaces the model. Two loads run one
// after the other.
std::expected<void, std::string> load_parakeet_model(ParakeetEngine& engine, std::string_view model_id,
                                                     SessionWorkload workload = SessionWorkload::Live);

// Frees the loaded model (waiting for a running transcription); true when one was
// loaded. Never fails.
bool unload_parakeet_model(ParakeetEngine& engine);

// Whether the engine has a model loaded (shared lock on its model slot; waits for a
// running transcription).
bool is_parakeet_model_loaded(const ParakeetEngine& engine);
// A copy of the loaded model's identifier, or none (shared lock on its id slot).
std::optional<std::string> get_current_parakeet_model(const ParakeetEngine& engine);

}  // namespace velmora::parakeet_engine
