// The speech engine: the one object in the process that owns the local speech models
// (where they live, which are intact, which one is loaded, which are downloading), its
// process-wide slot, and the models folder it is created with.
//
// The engine is created at most once per process by `init_parakeet_engine` and is then
// reached through `lock_parakeet_engine` / `current_parakeet_engine`: copy the shared
// reference out of the slot and release the slot before waiting on anything. All engine
// state sits behind the engine's own read-write locks, taken one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/runtime.h"
#include "models/download.h"
#include "models/verification_cache.h"
#include "parakeet_engine/catalogue/download_progress.h"
#include "parakeet_engine/catalogue/model_info.h"
#include "parakeet_engine/parakeet_model.h"

namespace velmora::parakeet_engine {

// Who holds the engine now (engine_use.h): each hold by its number, with the words that
// name its user in messages and the model it relies on.
struct EngineUses {
  struct Hold {
    std::string user;      // "an audio import", "the live transcription of the recording", ...
    std::string model_id;  // the model the user loaded or found loaded
  };
  std::uint64_t next = 1;
  std::map<std::uint64_t, Hold> holds;
};

struct ParakeetEngine {
  explicit ParakeetEngine(std::filesystem::path models_dir);
  ParakeetEngine(const ParakeetEngine&) = delete;
  ParakeetEngine& operator=(const ParakeetEngine&) = delete;

  const std::filesystem::path models_dir;  // fixed at creation
  // The model in memory. A transcription holds the write lock for its whole run.
  core::SharedGuarded<std::optional<ParakeetModel>> loaded_model;
  core::SharedGuarded<std::optional<std::string>> loaded_model_id;
  // The last published entry of each model (discovery replaces the whole map).
  core::SharedGuarded<std::map<std::string, ParakeetModelInfo>> model_infos;
  // Cancel flags and ids of the downloads running now.
  core::SharedGuarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> cancel_flags;
  core::SharedGuarded<std::set<std::string>> active_downloads;
  // Fingerprints of verified files, mirrored in models_dir/.integrity-cache.json.
  const std::shared_ptr<models::VerificationCache> verification_cache;
  // The engine's current users. Unloading on a user's behalf, loading in another user's
  // place and deleting a model look here first and keep the lock until the model has
  // changed; taken before `load_mutex` and the model locks, never while one of them is held.
  core::Guarded<EngineUses> uses;
  // Held across a whole `load_parakeet_model`, so that two loads never interleave.
  std::mutex load_mutex;
  // The settings of every file a download fetches (the wait for each chunk, the HTTP
  // state); tests shorten the wait and trust their own host.
  core::Guarded<models::DownloadOptions> download_options;
  // Tests only: runs inside `download_model` once the model is registered as downloading,
  // before its cancel flag exists. Set before any download starts.
  std::function<void(std::string_view model_id)> after_download_registered;
  // Tests only: runs at the end of each `discover_parakeet_models`, once its list is
  // published. Set before any discovery starts.
  std::function<void()> after_discovery;

  // Fetches the model's four files into its staging folder (resuming what is there),
  // verifies them again, test-loads them and renames the staging folder onto the model
  // folder; a model folder that already verifies is kept and nothing is fetched.
  // `observer` gets each report (per received chunk, unthrottled) and a closing one.
  // While it runs the model is in `active_downloads` (a second download of it fails at
  // once with "Download already in progress for model: {id}") with a cancel flag; it
  // ends listed Available, Missing (cancelled: "CANCELLED: Model download cancelled by
  // user") or Error with the failure's text; on success the files' fingerprints are
  // recorded. A cancel after the publish moves the model folder back to the staging
  // name. Errors: the manifest's, the file download's, the checks', "Verified Parakeet
  // model failed ONNX validation: {cause}", "Failed to atomically publish verified
  // Parakeet model '{path}': {cause}" and the file system's. Blocking (network,
  // hashing, model loading): run it on the blocking pool. Defined in model_download.cpp.
  std::expected<void, std::string> download_model(std::string_view model_id,
                                                  const ParakeetProgressObserver& observer = {});
  // Sets the cancel flag of a running download of `model_id` and lists the model
  // Missing; does nothing (false) when none is registered. Does not wait.
  bool cancel_download(std::string_view model_id);
};

using EngineSlot = core::Guarded<std::shared_ptr<ParakeetEngine>>;
using EngineSlotGuard = EngineSlot::Access<std::shared_ptr<ParakeetEngine>>;

// The guard of the process's engine slot (PARAKEET_ENGINE); empty until the engine is
// created, never emptied afterwards. Hold it only to copy the reference.
EngineSlotGuard lock_parakeet_engine();
// A copy of the slot's engine (null before the engine exists); the slot is released.
std::shared_ptr<ParakeetEngine> current_parakeet_engine();

// The configured models folder (CONFIGURED_MODELS_DIR): none until start-up sets it.
using ModelsDirSlot = core::Guarded<std::optional<std::filesystem::path>>;
ModelsDirSlot::Access<std::optional<std::filesystem::path>> lock_models_dir();
std::optional<std::filesystem::path> configured_models_dir();

// The start-up step for the models folder: `app_data_dir`/"models", created with its
// parents when missing. On success logs "Parakeet models directory set to: {}" and sets
// the configured folder; when the folder cannot be created logs "Failed to create models
// directory: {}" (error) and leaves it unset. Blocking (file system).
void set_up_configured_models_dir(const std::filesystem::path& app_data_dir);

// Where the engine keeps its models: the configured folder + "parakeet", else the
// user's data folder ($XDG_DATA_HOME, else ~/.local/share) + "Velmora/models/parakeet";
// "Could not find system data directory" when neither is known.
std::expected<std::filesystem::path, std::string> resolve_parakeet_models_dir();

// Creates the engine when the slot is empty (a second call does nothing and succeeds):
// resolves and creates the models folder, logs "ParakeetEngine using models directory:
// {}", publishes the engine and loads the folder's verification cache. Failure: "Failed
// to initialize Parakeet engine: {cause}", the slot stays empty. Blocking; thread-safe.
std::expected<void, std::string> init_parakeet_engine();

// The shell's start-up task: `init_parakeet_engine` on the blocking pool; a failure is
// logged ("Failed to initialize Parakeet engine on startup: {}"). The task is returned
// for those who want to wait for it.
core::Task<void> init_parakeet_on_startup(core::Runtime& runtime);

// Tests only: empty the engine slot / the configured models folder.
void reset_parakeet_engine_for_tests();
void reset_configured_models_dir_for_tests();

}  // namespace velmora::parakeet_engine
