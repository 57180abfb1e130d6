// The owner of the program's one SQLite database, `meeting_minutes.sqlite` in the
// application data folder.
//
// Opening creates the file (or seeds it from a legacy `meeting_minutes.db`) when it is
// missing, opens the connection pool, runs the schema migrations and, once, repairs a
// database that SQLite reports as malformed or corrupt by moving its write-ahead log
// aside (kept under a new name, never deleted) and removing the shared-memory index.
//
// Logs under "app_lib::database::manager".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_handle.h"
#include "database/database_error.h"
#include "database/pool.h"

namespace velmora::database {

inline constexpr const char* kDatabaseFileName = "meeting_minutes.sqlite";
inline constexpr const char* kLegacyDatabaseFileName = "meeting_minutes.db";

struct ManagerOptions {
  PoolOptions pool;
  // The open step (tests replace it to observe or stage the repair); defaults to
  // `DatabaseManager::connect`.
  std::function<std::expected<SqlitePool, DatabaseError>(const std::string& database_path,
                                                         const std::string& legacy_path, const PoolOptions& pool)>
      connect;
};

class DatabaseManager {
 public:
  explicit DatabaseManager(SqlitePool pool) : pool_(std::move(pool)) {}

  // Opens the database of the application data folder (creating the folder when it is
  // missing, mode 0700): create or seed (the file made with mode 0600, which its -wal and
  // -shm files take), open, migrate, repair once when needed. The repair is not tried
  // while `AppState` is registered: the -wal and -shm files then belong to its open
  // connections. Fails with
  // "failed to get app data dir" when the folder is unknown. Does not register
  // `AppState`. Blocks: call from blocking work.
  static std::expected<DatabaseManager, DatabaseError> create(const core::AppHandle& app);
  static std::expected<DatabaseManager, DatabaseError> create(const core::AppHandle& app, ManagerOptions options);

  // Creates or seeds the database file when it is missing, opens the pool and runs the
  // migrations. Returns the pool.
  static std::expected<SqlitePool, DatabaseError> connect(const std::string& database_path,
                                                          const std::string& legacy_path, const PoolOptions& pool = {});

  // Imports the database file at `chosen_path`: copies it into the data folder as
  // `meeting_minutes.db` (replacing one that is there; mode 0600), then `create`. The
  // copy becomes the database only when no `meeting_minutes.sqlite` exists yet.
  //
  // The chosen file is checked first, on copies in a private work folder inside the
  // data folder: it must start with the SQLite header ("file is not a database",
  // SQLite's code 26, otherwise), open, and take the migrations. The chosen file itself
  // is never opened. Until the check has passed nothing in the data folder changes.
  // `chosen_path` naming `meeting_minutes.db` of the data folder itself is checked the
  // same way and then left as it is. When `create` fails, the files that this call
  // brought into being are removed again: `meeting_minutes.db`, and
  // `meeting_minutes.sqlite` with its `-wal` and `-shm` files when this call made the
  // database (a `-wal` or `-shm` of a database that was there before belongs to a
  // connection of it, and stays); files that existed before are never removed. Called
  // within a `DatabaseCreationTurn`, which makes "before" mean before this call. A
  // missing or unreadable chosen file (or one that is not a regular file) fails with the
  // file-system error.
  static std::expected<DatabaseManager, DatabaseError> new_from_legacy(const core::AppHandle& app,
                                                                       const std::string& chosen_path);

  // Whether `file` is a database an earlier version could have left: the same check as
  // `new_from_legacy`'s, on a throw-away copy in a private work folder beside `file`,
  // which is never opened itself. Fails with the reason ("file is not a database", the
  // file-system error, SQLite's or the migrations' error).
  static std::expected<void, DatabaseError> check_legacy_file(const std::filesystem::path& file);

  const SqlitePool& pool() const { return pool_; }

  // The exit step: checkpoints the write-ahead log into the database file (TRUNCATE;
  // a failure is logged and the step goes on), then closes the pool: new acquisitions
  // are refused and it waits until every connection in use has come back and closed.
  // Never fails. Afterwards the pool cannot be used.
  void cleanup() const;

 private:
  // The application data folder, created when it is missing; "failed to get app data
  // dir" when it is unknown.
  static std::expected<std::filesystem::path, DatabaseError> ready_data_dir(const core::AppHandle& app);

  SqlitePool pool_;
};

// The turn of the steps that create or open the database from nothing: the start-up step
// and the two creating commands (first_launch_commands.h) take it, so that they run one
// after the other in this process and, by a lock on the data folder (flock), across
// copies of the program on one data folder. Held while the object lives. Blocks while
// another holds it.
class DatabaseCreationTurn {
 public:
  explicit DatabaseCreationTurn(const core::AppHandle& app);
  DatabaseCreationTurn(const DatabaseCreationTurn&) = delete;
  DatabaseCreationTurn& operator=(const DatabaseCreationTurn&) = delete;
  ~DatabaseCreationTurn();

 private:
  std::unique_lock<std::mutex> turn_;
  int folder_fd_ = -1;
};

// The name under which a damaged write-ahead log is kept: "<wal>.damaged-<UTC time>"
// with "-2", "-3", ... appended until the name is free.
std::filesystem::path damaged_wal_name(const std::filesystem::path& wal_path, std::chrono::system_clock::time_point now,
                                       int attempt);

}  // namespace velmora::database
