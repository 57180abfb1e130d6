// The bodies of the speech-model commands that list, load and use the models, and show
// their folder (registered by commands.h). Each blocks (file metadata, hashing, model
// loading, inference): the table runs them as tasks on the blocking pool.
//
// Every body that needs the engine copies it out of its slot first and, when the
// engine has not been created, fails with "Parakeet engine not initialized" and does
// nothing else.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"
#include "parakeet_engine/catalogue/engine.h"
#include "platform/desktop/folder_opener.h"

namespace velmora::parakeet_engine {

inline constexpr const char* kEngineNotInitialized = "Parakeet engine not initialized";
inline constexpr const char* kLoadingStartedEvent = "parakeet-model-loading-started";
inline constexpr const char* kLoadingFailedEvent = "parakeet-model-loading-failed";
inline constexpr const char* kLoadingCompletedEvent = "parakeet-model-loading-completed";

// The engine in the slot, or "Parakeet engine not initialized".
std::expected<std::shared_ptr<ParakeetEngine>, std::string> engine_reference();

// `parakeet_init`: creates the engine when it does not exist; null.
std::expected<void, std::string> parakeet_init();
// `parakeet_get_available_models`: the full discovery's list (JSON array); "Failed to
// discover Parakeet models: {}".
std::expected<core::Json, std::string> parakeet_get_available_models();
// `parakeet_get_models_quick`: the quick listing's list; "Failed to list Parakeet models: {}".
std::expected<core::Json, std::string> parakeet_get_models_quick();
// `parakeet_get_current_model`: the loaded model's id or none.
std::expected<std::optional<std::string>, std::string> parakeet_get_current_model();
// `parakeet_is_model_loaded`.
std::expected<bool, std::string> parakeet_is_model_loaded();
// `parakeet_has_available_models`: false before the engine exists.
std::expected<bool, std::string> parakeet_has_available_models();
// `parakeet_validate_model_ready`: the loaded model's id; else loads the first Available
// Int8 model of a full discovery and answers its id, unless another model was loaded
// meanwhile (a live start's): that one is answered and kept (`load_parakeet_model_unless_loaded`).
// "Failed to discover Parakeet models: {}", "No Parakeet models are available. Please
// download a model to enable fast transcription.", "Failed to load Parakeet model {id}: {cause}".
std::expected<std::string, std::string> parakeet_validate_model_ready();
// `parakeet_get_models_directory`: the engine's models folder as text (invalid UTF-8
// shown as U+FFFD).
std::expected<std::string, std::string> parakeet_get_models_directory();
// `open_parakeet_models_folder`: the configured models folder's "parakeet" folder,
// created when missing, shown through `opener`. "Parakeet models directory not
// initialized", "Failed to create directory: {}", "Failed to open folder: {}". Does not
// need the engine.
std::expected<void, std::string> open_parakeet_models_folder(platform::FolderOpener& opener);
// `parakeet_load_model`: loads `model_id`, reporting "parakeet-model-loading-started",
// then "-completed" or "-failed" {error, modelName} (the error is the answer, "Failed to
// load Parakeet model: {cause}"). A load that would replace a model someone holds (a live
// recording, a batch job) is refused with the holders' text of
// `load_parakeet_model_unless_used`, the held model staying loaded. No event when the
// engine does not exist.
std::expected<void, std::string> parakeet_load_model(const core::AppHandle& app, const std::string& model_id);
// `parakeet_transcribe_audio`: the text of 16 kHz mono samples; "Parakeet transcription
// failed: {cause}".
std::expected<std::string, std::string> parakeet_transcribe_audio(std::vector<float> samples);

}  // namespace velmora::parakeet_engine
