#include "database/app_state.h"

#include "core/log.h"

namespace velmora::database {

void manage_app_state(core::AppHandle& app, DatabaseManager manager) {
  // When one is registered already, the new manager is dropped here; its pool closes
  // once the caller's own handles of it are gone.
  (void)app.state.try_manage(std::make_shared<AppState>(std::move(manager)));
}

void cleanup_database_on_exit(core::AppHandle& app) {
  auto state = app.state.get<AppState>();
  if (!state) {
    VL_WARN("app_lib", "AppState not available for database cleanup (likely first launch)");
    return;
  }
  state->db_manager.cleanup();
  VL_INFO("app_lib", "Database cleanup completed successfully");
}

}  // namespace velmora::database
