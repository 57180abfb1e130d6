/*
 * Creates the process's speech engine, decides which folder its models live in, and keeps both in
 * guarded slots. The configured folder has to be set before the engine is created, since the
 * engine's own path is fixed at construction. A failed creation leaves the slot empty, so a later
 * call can try again.
 */
#include "parakeet_engine/catalogue/engine.h"

#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

namespace {

// Both slots live until the process ends and are never destroyed: an engine released
// during static destruction could outlive the runtime library's own state.
EngineSlot& engine_slot() {
  static auto* slot = new EngineSlot();
  return *slot;
}

ModelsDirSlot& models_dir_slot() {
  static auto* slot = new ModelsDirSlot();
  return *slot;
}

}  // namespace

// Members are initialised in declaration order, so `models_dir` is ready when the cache is created
// from it. The initialiser must name the member, as the parameter has been moved from.
ParakeetEngine::ParakeetEngine(std::filesystem::path dir)
    : models_dir(std::move(dir)), verification_cache(models::VerificationCache::create(models_dir)) {}

EngineSlotGuard lock_parakeet_engine() { return engine_slot().lock(); }

std::shared_ptr<ParakeetEngine> current_parakeet_engine() { return engine_slot().get(); }

ModelsDirSlot::Access<std::optional<std::filesystem::path>> lock_models_dir() { return models_dir_slot().lock(); }

std::optional<std::filesystem::path> configured_models_dir() { return models_dir_slot().get(); }

void set_up_configured_models_dir(const std::filesystem::path& app_data_dir) {
  if (app_data_dir.empty()) {
    // Never a folder relative to wherever the program was started.
    VL_ERROR("app_lib", "Failed to create models directory: {}", "no application data folder");
    return;
  }
  std::filesystem::path dir = app_data_dir / "models";
  std::error_code ec;
  // When the check itself fails it yields false, so creation is tried and its error is the one
  // logged.
  if (!std::filesystem::exists(dir, ec)) {
    if (auto made = core::make_private_folders(dir); !made) {
      VL_ERROR("app_lib", "Failed to create models directory: {}", std::generic_category().message(made.error()));
      return;
    }
  }
  VL_INFO("app_lib", "Parakeet models directory set to: {}", dir.string());
  models_dir_slot().set(dir);
}

std::expected<std::filesystem::path, std::string> resolve_parakeet_models_dir() {
  // A configured folder /data/models gives /data/models/parakeet.
  if (auto configured = configured_models_dir()) return *configured / "parakeet";
  auto paths = core::AppPaths::from_environment();
  if (!paths || paths->user_data_dir.empty()) {
    return std::unexpected(std::string("Could not find system data directory"));
  }
  return paths->user_data_dir / "Velmora" / "models" / "parakeet";
}

std::expected<void, std::string> init_parakeet_engine() {
  std::shared_ptr<ParakeetEngine> engine;
  {
    // The slot stays locked from the check to the assignment; otherwise two callers could both
    // find it empty and create two engines.
    auto slot = lock_parakeet_engine();
    if (*slot) return {};
    auto dir = resolve_parakeet_models_dir();
    if (!dir) return std::unexpected("Failed to initialize Parakeet engine: " + dir.error());
    if (auto made = core::make_private_folders(*dir); !made) {
      return std::unexpected("Failed to initialize Parakeet engine: " + std::generic_category().message(made.error()));
    }
    VL_INFO(kEngineLogTarget, "ParakeetEngine using models directory: {}", dir->string());
    engine = std::make_shared<ParakeetEngine>(*dir);
    *slot = engine;
  }
  // Runs after the slot is released, so callers copying the reference do not wait for this read.
  // They can therefore meet the engine before its cache is loaded.
  models::load_verification_cache(*engine->verification_cache);
  return {};
}

core::Task<void> init_parakeet_on_startup(core::Runtime& runtime) {
  return runtime.spawn_blocking([] {
    if (auto made = init_parakeet_engine(); !made) {
      VL_ERROR("app_lib", "Failed to initialize Parakeet engine on startup: {}", made.error());
    }
  });
}

// Only the slot's reference goes: copies held elsewhere keep the old engine alive.
void reset_parakeet_engine_for_tests() { engine_slot().set(nullptr); }

void reset_configured_models_dir_for_tests() { models_dir_slot().set(std::nullopt); }

}  // namespace velmora::parakeet_engine
