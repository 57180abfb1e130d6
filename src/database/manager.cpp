/*
 * Opens the database behind a connection pool, migrates it, and makes one recovery attempt when
 * the failure looks like corruption. Creation prepares the data folder, then connects, which seeds
 * or creates a missing file before the pool opens it. If the error text points to corruption and
 * no database is in use in this process, the -wal and -shm files are cleared away and the
 * connection is tried once more. Creation turns keep two creators from working on the same folder
 * at once, and cleanup empties the log before closing the pool.
 */
#include "database/manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_format.h"
#include "database/app_state.h"
#include "database/migrations/migrator.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
constexpr const char* kManagerTarget = "app_lib::database::manager";

DatabaseError io_error(const std::error_code& ec) { return DatabaseError::io(ec.message()); }

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// Moves `from` to a free name without ever replacing an existing file.
std::expected<fs::path, std::string> move_aside(const fs::path& from) {
  // The time is read once, so all attempts share one stamp and differ only in their number.
  auto now = std::chrono::system_clock::now();
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    fs::path to = damaged_wal_name(from, now, attempt);
    auto moved = core::rename_without_replacing(from, to);
    if (moved) return to;
    // Only a taken name is worth another attempt; any other error would recur under the next name
    // too.
    if (moved.error() == EEXIST) continue;
    return std::unexpected(std::string(std::strerror(moved.error())));
  }
  return std::unexpected(std::string("no free name to keep the file under"));
}

// The log can hold committed transactions that are not yet in the main file, so it is renamed, not
// deleted. A failure is only logged, and the caller goes on to its retry.
void set_wal_aside(const fs::path& wal_path) {
  std::error_code ec;
  if (!fs::exists(wal_path, ec)) return;
  auto kept = move_aside(wal_path);
  if (kept) {
    VL_INFO(kManagerTarget, "Moved orphaned WAL file aside: {} (kept as {})", wal_path.string(), kept->string());
  } else {
    VL_WARN(kManagerTarget, "Failed to remove WAL file: {}", kept.error());
  }
}

// Unlike the log, the -shm file is only an index that SQLite rebuilds from the log, so deleting it
// loses no data.
void remove_shm(const fs::path& shm_path) {
  std::error_code ec;
  if (!fs::exists(shm_path, ec)) return;
  if (fs::remove(shm_path, ec)) {
    VL_INFO(kManagerTarget, "Removed orphaned SHM file: {}", shm_path.string());
  } else {
    VL_WARN(kManagerTarget, "Failed to remove SHM file: {}", ec.message());
  }
}

}  // namespace

fs::path damaged_wal_name(const fs::path& wal_path, std::chrono::system_clock::time_point now, int attempt) {
  // For "x.sqlite-wal" at 03:04:05 UTC on 2 January 2025, attempt 1 gives
  // "x.sqlite-wal.damaged-20250102T030405Z" and attempt 2 adds "-2".
  std::string name = wal_path.filename().string() + ".damaged-" + core::format_utc(now, "%Y%m%dT%H%M%SZ");
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return wal_path.parent_path() / name;
}

std::expected<SqlitePool, DatabaseError> DatabaseManager::connect(const std::string& database_path,
                                                                  const std::string& legacy_path,
                                                                  const PoolOptions& pool_options) {
  fs::path db(database_path);
  std::error_code ec;
  // A bare file name has no parent path, and then there is no folder to make.
  if (db.has_parent_path() && !fs::exists(db.parent_path(), ec)) {
    if (auto made = core::make_private_folders(db.parent_path()); !made) {
      return std::unexpected(io_error(std::error_code(made.error(), std::generic_category())));
    }
  }
  // An existing database always wins; the legacy file is a seed only when there is none yet.
  if (!fs::exists(db, ec)) {
    if (fs::exists(legacy_path, ec)) {
      VL_INFO(kManagerTarget, "Copying database from {} to {}", legacy_path, database_path);
      // The user's meetings: readable by their owner only, whatever the seed's mode.
      if (auto copied = core::copy_to_new_file(legacy_path, db, core::kPrivateFileMode); !copied) {
        return std::unexpected(io_error(std::error_code(copied.error(), std::generic_category())));
      }
    } else {
      VL_INFO(kManagerTarget, "Creating database at {}", database_path);
      Connection::OpenOptions create;
      create.create = true;
      // This connection exists only to create the file and goes out of scope before the pool opens
      // the same path.
      auto conn = Connection::open(db, create);
      if (!conn) return std::unexpected(conn.error());
    }
  }
  auto pool = SqlitePool::open(db, pool_options);
  if (!pool) return std::unexpected(pool.error());
  std::expected<void, DatabaseError> migrated;
  {
    // The inner block gives up the borrowed connection before the pool can be closed below.
    auto conn = pool->acquire();
    if (!conn) {
      migrated = std::unexpected(conn.error());
    } else {
      migrated = run_migrations(**conn);
    }
  }
  if (!migrated) {
    pool->close();
    return std::unexpected(migrated.error());
  }
  return *pool;
}

std::expected<fs::path, DatabaseError> DatabaseManager::ready_data_dir(const core::AppHandle& app) {
  const fs::path& dir = app.paths.data_dir;
  if (dir.empty()) return std::unexpected(DatabaseError::app_data_dir_unknown());
  // Made again while the program runs (someone removed it): private as at the start.
  if (auto made = core::make_private_folders(dir); !made) {
    return std::unexpected(io_error(std::error_code(made.error(), std::generic_category())));
  }
  return dir;
}

std::expected<DatabaseManager, DatabaseError> DatabaseManager::create(const core::AppHandle& app) {
  return create(app, ManagerOptions{});
}

std::expected<DatabaseManager, DatabaseError> DatabaseManager::create(const core::AppHandle& app,
                                                                      ManagerOptions options) {
  auto ready = ready_data_dir(app);
  if (!ready) return std::unexpected(ready.error());
  const fs::path& dir = *ready;
  std::string database_path = (dir / kDatabaseFileName).string();
  std::string legacy_path = (dir / kLegacyDatabaseFileName).string();
  fs::path wal_path = dir / (std::string(kDatabaseFileName) + "-wal");
  fs::path shm_path = dir / (std::string(kDatabaseFileName) + "-shm");
  VL_INFO(kManagerTarget, "Database path: {}", database_path);
  VL_INFO(kManagerTarget, "Legacy backend DB path: {}", legacy_path);

  // A clock set by the caller is kept; otherwise the pool shares the application's.
  if (!options.pool.clock) options.pool.clock = app.clock;
  auto connect_fn = options.connect ? options.connect : [](const std::string& d, const std::string& l, const PoolOptions& p) {
    return DatabaseManager::connect(d, l, p);
  };

  auto first = connect_fn(database_path, legacy_path, options.pool);
  if (first) {
    VL_INFO(kManagerTarget, "Database opened successfully");
    return DatabaseManager(std::move(*first));
  }
  std::string text = first.error().text();
  // The decision rests on the error's wording: SQLite's "database disk image is malformed"
  // matches, while a pool timeout does not and is returned at once. Changing the error texts can
  // therefore change which failures are recovered.
  if (!contains(text, "malformed") && !contains(text, "corrupt")) {
    VL_ERROR(kManagerTarget, "Database connection failed: {}", text);
    return std::unexpected(first.error());
  }
  // Open and in use here: its -wal and -shm are the live connections' own.
  if (app.state.get<AppState>()) {
    VL_ERROR(kManagerTarget, "Database connection failed while the database is open: {}", text);
    return std::unexpected(first.error());
  }

  VL_WARN(kManagerTarget, "Database appears corrupted, likely due to orphaned WAL file. Attempting recovery...");
  VL_WARN(kManagerTarget, "Error details: {}", text);
  // Both files must be out of the way before the retry, or SQLite would read the same log again.
  set_wal_aside(wal_path);
  remove_shm(shm_path);
  VL_INFO(kManagerTarget, "Retrying database connection after WAL cleanup...");
  auto second = connect_fn(database_path, legacy_path, options.pool);
  // There is no third attempt; the caller gets the second error, not the first.
  if (!second) {
    VL_ERROR(kManagerTarget, "Database connection failed even after WAL cleanup: {}", second.error().text());
    return std::unexpected(second.error());
  }
  VL_INFO(kManagerTarget, "Database opened successfully after WAL recovery");
  return DatabaseManager(std::move(*second));
}

namespace {

struct CheckpointAnswer {
  bool busy = false;
  std::int64_t log = 0;
  std::int64_t checkpointed = 0;
};

// The three integers of a wal_checkpoint answer; none when the row is not that.
std::optional<CheckpointAnswer> checkpoint_answer(const std::optional<Row>& row) {
  // The column count is checked first, so the loop below never reads past the row.
  if (!row || row->size() != 3) return std::nullopt;
  std::int64_t v[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* n = std::get_if<std::int64_t>(&row->value(i));
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  // A row of 1, 120, 80 becomes busy with 80 of 120 frames checkpointed.
  return CheckpointAnswer{v[0] != 0, v[1], v[2]};
}

}  // namespace

DatabaseCreationTurn::DatabaseCreationTurn(const core::AppHandle& app) {
  static std::mutex turns;
  // One static mutex serves every instance in the process, so a thread that already holds a turn
  // must not start another.
  turn_ = std::unique_lock(turns);
  const fs::path& dir = app.paths.data_dir;
  if (dir.empty()) return;
  (void)core::create_private_folders(dir);
  // Close-on-exec keeps a child program from inheriting the descriptor and holding the folder lock
  // after this turn ends.
  folder_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without the folder (or its locks) the copies of this process still take turns.
  if (folder_fd_ < 0) return;
  // Waits until other processes release the folder. Only an interrupting signal repeats the call;
  // any other failure goes on with the mutex alone.
  while (::flock(folder_fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

DatabaseCreationTurn::~DatabaseCreationTurn() {
  // Closing the descriptor releases the folder lock. This runs before the members are destroyed,
  // so the mutex is released last.
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

void DatabaseManager::cleanup() const {
  VL_INFO(kManagerTarget, "Starting database cleanup...");
  // The answer is one row (busy, log, checkpointed): busy is 1 when a reader or writer
  // kept the checkpoint from copying and truncating the whole log.
  auto r = pool_.fetch_optional("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!r) {
    VL_WARN(kManagerTarget, "WAL checkpoint failed (non-fatal): {}", r.error().text());
  } else if (auto answer = checkpoint_answer(*r); answer && answer->busy) {
    VL_WARN(kManagerTarget, "WAL checkpoint incomplete (non-fatal): the database was busy; {} of {} log frames checkpointed",
            answer->checkpointed, answer->log);
  } else {
    VL_INFO(kManagerTarget, "WAL checkpoint completed successfully");
  }
  // Runs whatever the checkpoint's outcome, and must come after it because the checkpoint needs a
  // pool connection.
  pool_.close();
  VL_INFO(kManagerTarget, "Database connection pool closed");
}

}  // namespace velmora::database
