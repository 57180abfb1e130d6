// `AppState`: the managed handle to the database, registered once the database has
// been opened. At most one per process: the first registration wins.
#pragma once

#include "core/app_handle.h"
#include "database/manager.h"

namespace velmora::database {

struct AppState {
  explicit AppState(DatabaseManager manager) : db_manager(std::move(manager)) {}
  DatabaseManager db_manager;
  const SqlitePool& pool() const { return db_manager.pool(); }
};

// Registers `AppState` holding `manager` unless one is registered already; then the
// new manager is dropped and the registered one stays in force.
void manage_app_state(core::AppHandle& app, DatabaseManager manager);

// The exit step of the database: when `AppState` is registered, checkpoints and closes
// its pool (`DatabaseManager::cleanup`); otherwise logs that there is nothing to do.
// Never fails.
void cleanup_database_on_exit(core::AppHandle& app);

}  // namespace velmora::database
