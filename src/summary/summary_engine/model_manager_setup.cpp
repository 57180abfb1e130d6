#include "summary/summary_engine/model_manager_setup.h"

#include "core/log.h"
#include "core/paths.h"
#include "summary/summary_engine/model_check.h"

namespace velmora::summary_engine {
namespace {

constexpr const char* kCommandsLogTarget = "app_lib::summary::summary_engine::commands";
constexpr const char* kStartupLogTarget = "app_lib";

}  // namespace

std::expected<std::shared_ptr<ModelManager>, std::string> make_model_manager(const std::filesystem::path& app_data_dir,
                                                                             ModelManagerOptions options) {
  auto manager = std::make_shared<ModelManager>(builtin_models_dir(app_data_dir), std::move(options));
  if (auto ready = manager->init_model_manager_inventory(); !ready) return std::unexpected(ready.error());
  return manager;
}

std::expected<std::shared_ptr<ModelManager>, std::string> ensure_model_manager(const core::AppHandle& app,
                                                                               ModelManagerState& state) {
  if (auto held = state.get()) return held;
  auto data_dir = core::app_data_folder(app.paths);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto made = make_model_manager(*data_dir, ModelManagerOptions{.runtime = app.runtime});
  if (!made) return std::unexpected(made.error());
  auto stored = state.store_if_empty(std::move(*made));
  VL_INFO(kCommandsLogTarget, "Built-in AI model manager initialized");
  return stored;
}

core::Task<void> init_model_manager_on_startup(core::AppHandle& app) {
  return app.runtime->spawn_blocking([&app] {
    auto data_dir = core::app_data_folder(app.paths);
    if (!data_dir) {
      VL_ERROR(kStartupLogTarget, "Failed to get app data dir: {}", data_dir.error());
      return;
    }
    auto made = make_model_manager(*data_dir, ModelManagerOptions{.runtime = app.runtime});
    if (!made) {
      VL_ERROR(kStartupLogTarget, "Failed to initialize ModelManager: {}", made.error());
      return;
    }
    auto state = app.state.get<ModelManagerState>();
    if (!state) return;
    state->store_if_empty(std::move(*made));
    VL_INFO(kStartupLogTarget, "ModelManager initialized at startup");
  });
}

}  // namespace velmora::summary_engine
