/*
 * Picks one of two start-up paths by whether the database file is on disk. With the file present,
 * the manager is created and handed to the application state within the same call; without it, a
 * delayed event is scheduled and no database is touched. Lower-level errors become prefixed text
 * here, while a failed event send is logged because the caller has returned by then.
 */
#include "database/setup.h"

#include <filesystem>

#include "core/log.h"
#include "database/app_state.h"
#include "database/manager.h"

namespace velmora::database {
namespace {
constexpr const char* kSetupTarget = "app_lib::database::setup";
}  // namespace

std::expected<bool, std::string> is_first_launch(const core::AppHandle& app) {
  if (app.paths.data_dir.empty()) return std::unexpected(DatabaseError::app_data_dir_unknown().text());
  std::error_code ec;
  // The error_code overload reports failure through its result instead of throwing.
  return !std::filesystem::exists(app.paths.data_dir / kDatabaseFileName, ec);
}

std::expected<void, std::string> setup_database_on_startup(core::AppHandle& app) {
  auto first = is_first_launch(app);
  // Two levels are tested: `!first` means the check itself failed, `*first` is its answer.
  if (!first) return std::unexpected("Failed to check first launch status: " + first.error());
  if (*first) {
    VL_INFO(kSetupTarget, "First launch detected - will notify window when ready");
    emit_first_launch_detected_after_delay(app);
    return {};
  }
  // Lives until the function returns, so it spans both opening the database and registering the
  // state.
  DatabaseCreationTurn turn(app);
  auto manager = DatabaseManager::create(app);
  if (!manager) return std::unexpected("Failed to initialize database manager: " + manager.error().text());
  manage_app_state(app, std::move(*manager));
  VL_INFO(kSetupTarget, "Database initialized successfully");
  return {};
}

std::expected<void, std::string> run_setup_database_blocking(core::AppHandle& app) {
  // Every step of the start-up step blocks already; it runs here, on the caller's thread.
  return setup_database_on_startup(app);
}

void emit_first_launch_detected_after_delay(core::AppHandle& app) {
  // The windows cannot receive events while start-up still runs.
  app.runtime->schedule_after(kFirstLaunchEventDelay, [events = app.events] {
    auto sent = events ? events->emit(kFirstLaunchDetectedEvent, core::Json()) : std::expected<void, std::string>();
    if (!sent) {
      VL_ERROR(kSetupTarget, "Failed to emit first-launch-detected event: {}", sent.error());
      return;
    }
    VL_INFO(kSetupTarget, "Emitted first-launch-detected after delay");
  });
}

}  // namespace velmora::database
