/*
 * Builds the built-in model manager and places it in the shared state, from a background task at
 * start-up or from the first command that needs it. If the two overlap, both may run a full
 * inventory, but `store_if_empty` keeps just the first manager stored. A manager is stored only
 * after its initialisation succeeded, so a failure leaves the state as it was and a later command
 * can try again.
 */
#include "summary/summary_engine/model_manager_setup.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/thread.h"
#include "summary/summary_engine/model_check.h"

namespace velmora::summary_engine {
namespace {

constexpr const char* kManagerSetupLogTarget = "app_lib::summary::summary_engine::commands";
constexpr const char* kStartupLogTarget = "app_lib";

}  // namespace

std::expected<std::shared_ptr<ModelManager>, std::string> make_model_manager(const std::filesystem::path& app_data_dir,
                                                                             ModelManagerOptions options) {
  auto manager = std::make_shared<ModelManager>(builtin_models_dir(app_data_dir), std::move(options));
  // On failure the half-prepared manager is dropped with the local pointer and callers see only
  // the error.
  if (auto ready = manager->init_model_manager_inventory(); !ready) return std::unexpected(ready.error());
  return manager;
}

std::expected<std::shared_ptr<ModelManager>, std::string> ensure_model_manager(const core::AppHandle& app,
                                                                               ModelManagerState& state) {
  // The state's lock is released before any building starts, so other callers are not held up by
  // the file checks.
  if (auto held = state.get()) return held;
  auto data_dir = core::app_data_folder(app.paths);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto made = make_model_manager(*data_dir, ModelManagerOptions{.runtime = app.runtime});
  if (!made) return std::unexpected(made.error());
  // `stored` may be a manager that another task put there first. Returning it, not the one made
  // here, keeps all callers on the same table and download set.
  auto stored = state.store_if_empty(std::move(*made));
  VL_INFO(kManagerSetupLogTarget, "Built-in AI model manager initialized");
  return stored;
}

core::Task<void> init_model_manager_on_startup(std::shared_ptr<core::AppHandle> app) {
  // Copied out first, because the lambda's capture moves `app` away.
  auto runtime = app->runtime;
  return runtime->spawn_blocking([app = std::move(app)] {
    // The inner lambda lets each step return early with its own message prefix, while the outcome
    // is logged in one place below.
    auto outcome = [&]() -> std::expected<void, std::string> {
      auto data_dir = core::app_data_folder(app->paths);
      if (!data_dir) return std::unexpected("Failed to get app data dir: " + data_dir.error());
      auto made = make_model_manager(*data_dir, ModelManagerOptions{.runtime = app->runtime});
      if (!made) return std::unexpected("Failed to initialize ModelManager: " + made.error());
      auto state = app->state.get<ModelManagerState>();
      if (!state) core::fatal_error("ModelManagerState is not managed");
      state->store_if_empty(std::move(*made));
      VL_INFO(kManagerSetupLogTarget, "ModelManager initialized at startup");
      return {};
    }();
    if (outcome) {
      VL_INFO(kStartupLogTarget, "ModelManager initialized successfully at startup");
    } else {
      VL_WARN(kStartupLogTarget, "Failed to initialize ModelManager at startup: {}", outcome.error());
      VL_WARN(kStartupLogTarget, "ModelManager will be lazy-initialized on first use");
    }
  });
}

}  // namespace velmora::summary_engine
