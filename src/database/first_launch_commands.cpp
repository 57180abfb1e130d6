#include "database/first_launch_commands.h"

#include "core/log.h"
#include "database/app_state.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "database/setup.h"

namespace velmora::database {
namespace {

constexpr const char* kFirstLaunchCommandsTarget = "app_lib::database::commands";

std::expected<void, std::string> announce_database_initialized(core::AppHandle& app) {
  auto sent = app.events->emit(kDatabaseInitializedEvent, core::Json());
  if (!sent) return std::unexpected("Failed to emit database-initialized event: " + sent.error());
  return {};
}

// A fresh database is seeded from `meeting_minutes.db` when one lies in the data folder.
// One that is no usable database would fail every fresh start, so it is set aside
// under a name of its own (kept, never deleted) and the database starts empty.
void set_aside_unusable_seed(const core::AppHandle& app) {
  namespace fs = std::filesystem;
  const fs::path& dir = app.paths.data_dir;
  if (dir.empty()) return;
  const fs::path seed = dir / kLegacyDatabaseFileName;
  std::error_code ec;
  if (fs::exists(dir / kDatabaseFileName, ec) || !fs::is_regular_file(seed, ec)) return;
  auto usable = DatabaseManager::check_legacy_file(seed);
  if (usable) return;
  fs::path aside = seed;
  aside += ".unreadable";
  fs::rename(seed, aside, ec);
  if (ec) {
    VL_WARN(kFirstLaunchCommandsTarget, "Failed to set aside the unusable {}: {}", seed.string(), ec.message());
  } else {
    VL_WARN(kFirstLaunchCommandsTarget, "Set aside {} as {} (not a usable database: {}); the new database starts empty", seed.string(),
            aside.string(), usable.error().text());
  }
}

}  // namespace

std::expected<bool, std::string> check_first_launch(const core::AppHandle& app) {
  auto first = is_first_launch(app);
  if (!first) return std::unexpected("Failed to check first launch: " + first.error());
  return *first;
}

std::expected<void, std::string> initialize_fresh_database(core::AppHandle& app) {
  VL_INFO(kFirstLaunchCommandsTarget, "Initializing fresh database");
  // One creator at a time: a second one finds the database made and opens it.
  DatabaseCreationTurn turn(app);
  set_aside_unusable_seed(app);
  auto manager = DatabaseManager::create(app);
  if (!manager) {
    VL_ERROR(kFirstLaunchCommandsTarget, "Failed to initialize fresh database: {}", manager.error().text());
    return std::unexpected("Failed to initialize database: " + manager.error().text());
  }
  // Our own handle of the pool: when another `AppState` was registered first, the
  // defaults still go through this (second) pool onto the same file.
  SqlitePool pool = manager->pool();
  manage_app_state(app, std::move(*manager));

  if (auto saved = SettingsRepository::save_model_config(pool, "builtin-ai", "gemma4:e2b", "large-v3", std::nullopt);
      !saved) {
    VL_ERROR(kFirstLaunchCommandsTarget, "Failed to set default summary model config: {}", saved.error().text());
  }
  if (auto saved = SettingsRepository::save_transcript_config(pool, "parakeet", "parakeet-tdt-0.6b-v3-int8"); !saved) {
    VL_ERROR(kFirstLaunchCommandsTarget, "Failed to set default transcription model config: {}", saved.error().text());
  }
  VL_INFO(kFirstLaunchCommandsTarget, "Fresh database initialized successfully with default models");
  return announce_database_initialized(app);
}

std::expected<void, std::string> import_and_initialize_database(core::AppHandle& app, const std::string& legacy_db_path) {
  VL_INFO(kFirstLaunchCommandsTarget, "Starting import of legacy database from: {}", legacy_db_path);
  // One creator at a time: what a failed import removes is what it made itself.
  DatabaseCreationTurn turn(app);
  auto manager = DatabaseManager::new_from_legacy(app, legacy_db_path);
  if (!manager) {
    VL_ERROR(kFirstLaunchCommandsTarget, "Failed to import legacy database: {}", manager.error().text());
    return std::unexpected("Failed to import database: " + manager.error().text());
  }
  manage_app_state(app, std::move(*manager));
  VL_INFO(kFirstLaunchCommandsTarget, "Legacy database imported and initialized successfully");
  return announce_database_initialized(app);
}

}  // namespace velmora::database
