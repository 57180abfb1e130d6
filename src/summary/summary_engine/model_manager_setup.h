// Making the built-in model manager: at start-up (a background task whose failure is
// only logged) or on first use by a command (`ensure_model_manager`). Both use the
// models folder under the application data folder and store the manager in
// `ModelManagerState` only while the state is still empty.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "summary/summary_engine/model_manager.h"
#include "summary/summary_engine/model_manager_state.h"

namespace velmora::summary_engine {

// A new manager for `app_data_dir`/models/summary, initialised (folder created, cache
// loaded, inventory taken), or the initialisation's error. Blocking.
std::expected<std::shared_ptr<ModelManager>, std::string> make_model_manager(const std::filesystem::path& app_data_dir,
                                                                             ModelManagerOptions options = {});

// The manager held in `state`, made and stored first when there is none (logging "Built-in
// AI model manager initialized"). Errors: the data folder's or the initialisation's text
// (the commands wrap it). Blocking.
std::expected<std::shared_ptr<ModelManager>, std::string> ensure_model_manager(const core::AppHandle& app,
                                                                               ModelManagerState& state);

// The start-up task: makes the manager on the blocking pool and stores it in the
// application's `ModelManagerState` ("ModelManager initialized at startup"), then logs the
// outcome under `app_lib`: "ModelManager initialized successfully at startup", or "Failed
// to initialize ModelManager at startup: {}" with "Failed to get app data dir: {}" or
// "Failed to initialize ModelManager: {}" followed by "ModelManager will be
// lazy-initialized on first use" (warn); the commands make the manager later then. The
// task holds its own reference to `app`. A missing `ModelManagerState` is fatal.
core::Task<void> init_model_manager_on_startup(std::shared_ptr<core::AppHandle> app);

}  // namespace velmora::summary_engine
