// `DatabaseManager::new_from_legacy`: the checked import of a database file of an
// earlier version.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/file_io.h"
#include "core/log.h"
#include "database/manager.h"
#include "database/migrations/migrator.h"
#include "database/sqlite.h"

namespace velmora::database {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLegacyImportTarget = "app_lib::database::manager";

// SQLite's result code for a file that is not a database (SQLITE_NOTADB), and the
// 16 bytes that every database file starts with.
constexpr int kNotADatabase = 26;
constexpr char kSqliteHeader[16] = "SQLite format 3";  // with its closing NUL

DatabaseError import_io_error(const std::error_code& ec) { return DatabaseError::io(ec.message()); }

// A fresh folder made for one import, removed with its content when this goes away.
class WorkFolder {
 public:
  static std::expected<WorkFolder, DatabaseError> make(const fs::path& parent) {
    std::string pattern = (parent / ".legacy-import-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(import_io_error(std::error_code(errno, std::generic_category())));
    }
    return WorkFolder(pattern);
  }
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

std::expected<void, DatabaseError> check_header(const fs::path& file) {
  char header[sizeof kSqliteHeader] = {};
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(import_io_error(std::error_code(errno, std::generic_category())));
  std::size_t got = 0;
  while (got < sizeof header) {
    ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != sizeof header || std::memcmp(header, kSqliteHeader, sizeof header) != 0) {
    return std::unexpected(DatabaseError::sqlite(kNotADatabase, "file is not a database"));
  }
  return {};
}

// Opens a throw-away copy of `staged` the way the pool opens the database and runs
// the migrations on it.
std::expected<void, DatabaseError> check_opens_and_migrates(const fs::path& staged, const fs::path& probe) {
  std::error_code ec;
  fs::copy_file(staged, probe, ec);
  if (ec) return std::unexpected(import_io_error(ec));
  auto conn = Connection::open(probe, Connection::OpenOptions{});
  if (!conn) return std::unexpected(conn.error());
  return run_migrations(**conn);
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Removes `path` unless it existed before this call.
void remove_if_new(const fs::path& path, bool existed_before) {
  if (existed_before) return;
  std::error_code ec;
  if (fs::remove(path, ec)) {
    VL_INFO(kLegacyImportTarget, "Removed {} left by the failed import", path.string());
  } else if (ec) {
    VL_WARN(kLegacyImportTarget, "Failed to remove {} after the failed import: {}", path.string(), ec.message());
  }
}

}  // namespace

std::expected<void, DatabaseError> DatabaseManager::check_legacy_file(const fs::path& file) {
  auto work = WorkFolder::make(file.parent_path());
  if (!work) return std::unexpected(work.error());
  const fs::path staged = work->path() / kLegacyDatabaseFileName;
  if (auto copied = core::copy_to_new_file(file, staged, core::kPrivateFileMode); !copied) {
    return std::unexpected(import_io_error(std::error_code(copied.error(), std::generic_category())));
  }
  auto checked = check_header(staged);
  if (checked) checked = check_opens_and_migrates(staged, work->path() / "probe.sqlite");
  return checked;
}

std::expected<DatabaseManager, DatabaseError> DatabaseManager::new_from_legacy(const core::AppHandle& app,
                                                                               const std::string& chosen_path) {
  auto ready = ready_data_dir(app);
  if (!ready) return std::unexpected(ready.error());
  const fs::path& dir = *ready;
  std::error_code ec;
  const fs::path target = dir / kLegacyDatabaseFileName;
  VL_INFO(kLegacyImportTarget, "Copying legacy database from {} to {}", chosen_path, target.string());

  auto work = WorkFolder::make(dir);
  if (!work) return std::unexpected(work.error());
  const fs::path staged = work->path() / kLegacyDatabaseFileName;
  // The user's meetings: readable by their owner only, whatever the chosen file's mode. A
  // pipe or device is refused, never waited on.
  if (auto copied = core::copy_to_new_file(chosen_path, staged, core::kPrivateFileMode); !copied) {
    return std::unexpected(import_io_error(std::error_code(copied.error(), std::generic_category())));
  }
  auto checked = check_header(staged);
  if (checked) checked = check_opens_and_migrates(staged, work->path() / "probe.sqlite");
  if (!checked) {
    VL_WARN(kLegacyImportTarget, "The chosen file is not a usable database; nothing was imported: {}", checked.error().text());
    return std::unexpected(checked.error());
  }

  const fs::path database = dir / kDatabaseFileName;
  const fs::path wal = dir / (std::string(kDatabaseFileName) + "-wal");
  const fs::path shm = dir / (std::string(kDatabaseFileName) + "-shm");
  const bool had_target = present(target);
  // The default choice of the page is the target itself; copying a file onto itself
  // changes nothing.
  if (!(had_target && fs::equivalent(chosen_path, target, ec))) {
    fs::rename(staged, target, ec);
    if (ec) return std::unexpected(import_io_error(ec));
  }
  const bool had_database = present(database), had_wal = present(wal), had_shm = present(shm);

  auto manager = create(app);
  if (!manager) {
    // Leave no database behind that a later start would try to open instead of
    // reporting a first launch. The -wal and -shm go only with a database this call
    // made: those of one that was there belong to its connections, which may be open.
    if (!had_database) {
      remove_if_new(wal, had_wal);
      remove_if_new(shm, had_shm);
      remove_if_new(database, had_database);
    }
    remove_if_new(target, had_target);
  }
  return manager;
}

}  // namespace velmora::database
