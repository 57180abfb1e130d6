/*
 * Wraps SQLite handles so that calls return values or a DatabaseError. Connection::prepare hands
 * out Statements, which are bound, stepped and copied into Rows; the Row then no longer depends on
 * the statement. Most statements belong to the connection's cache and are only reset after use,
 * those beyond the limit are finalised by the Statement itself. Statements must therefore be gone
 * before their Connection is destroyed.
 */
#include "database/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

namespace velmora::database {
namespace {
// Statements beyond this many distinct SQL texts are prepared afresh each time.
constexpr std::size_t kStatementCacheLimit = 256;

// Prefers the handle's extended code, but only when its low byte agrees with `rc`; otherwise the
// handle describes another error. Example: rc 19 (constraint) with extended code 2067 (unique
// constraint) gives 2067 & 0xff = 19, so 2067 is reported. Call it before anything else runs on
// the handle, which could replace the message.
DatabaseError error_of(sqlite3* db, int rc) {
  if (db == nullptr) return DatabaseError::sqlite(rc, sqlite3_errstr(rc));
  int code = sqlite3_extended_errcode(db);
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return DatabaseError::sqlite(code, sqlite3_errmsg(db));
}
}  // namespace

// The pointer refers into this Row and is valid only as long as the Row is.
const SqlValue* Row::find(std::string_view column) const {
  for (std::size_t i = 0; i < names_->size(); ++i) {
    if ((*names_)[i] == column) return &values_[i];
  }
  return nullptr;
}

Statement::~Statement() {
  // A moved-from Statement holds null and must not release the handle a second time.
  if (stmt_ == nullptr) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
    // A reset keeps the bound values, so they are cleared separately; otherwise the next user of
    // the cached statement would inherit them.
    sqlite3_clear_bindings(stmt_);
  }
}

std::expected<void, DatabaseError> Statement::bind(int index, NullParam) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::expected<void, DatabaseError> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::expected<void, DatabaseError> Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::expected<void, DatabaseError> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the step.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::expected<void, DatabaseError> Statement::bind(int index, const Blob& value) {
  int rc = sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::expected<bool, DatabaseError> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

// Column names are read for the first row only and then shared by later rows. The type is taken
// from each value, not from the column's declaration, so one column can yield different
// alternatives in different rows.
Row Statement::row() {
  int n = sqlite3_column_count(stmt_);
  if (!names_) {
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(n);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      names->emplace_back(name ? name : "");
    }
    names_ = std::move(names);
  }
  std::vector<SqlValue> values;
  values.reserve(n);
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(sqlite3_column_double(stmt_, i));
        break;
      case SQLITE_TEXT: {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        // Asked after sqlite3_column_text, which may convert the value; the length then matches
        // the returned bytes and keeps embedded NULs.
        int len = sqlite3_column_bytes(stmt_, i);
        values.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(len)));
        break;
      }
      case SQLITE_BLOB: {
        auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
        int len = sqlite3_column_bytes(stmt_, i);
        // SQLite returns a null pointer for a zero-length blob; it becomes an empty Blob, distinct
        // from the monostate of NULL.
        values.emplace_back(p ? Blob(p, p + len) : Blob{});
        break;
      }
      default:
        values.emplace_back(std::monostate{});
    }
  }
  return Row(names_, std::move(values));
}

std::uint64_t Statement::changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(db_)); }

std::expected<std::unique_ptr<Connection>, DatabaseError> Connection::open(const std::filesystem::path& path,
                                                                          OpenOptions options) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (options.create) {
    flags |= SQLITE_OPEN_CREATE;
    // Made here first, readable by its owner only: SQLite gives the database's mode to
    // its -wal and -shm files too. An empty file is an empty database to SQLite.
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0) {
      ::close(fd);
    }
  }
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle: the message is read from it first, then it is
    // closed. Without a handle, error_of uses the generic text for the code.
    auto error = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(error);
  }
  sqlite3_extended_result_codes(db, 1);
  // Owned from here on, so a failing settings script closes the handle through the destructor.
  auto conn = std::unique_ptr<Connection>(new Connection(db));
  // Set before the settings script, so its statements already run with the timeout.
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  if (options.configure) {
    auto r = conn->execute_script("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    if (!r) return std::unexpected(r.error());
  }
  return conn;
}

Connection::~Connection() {
  // Finalised before the close: sqlite3_close_v2 keeps a connection alive while it still has
  // unfinalised statements.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

std::expected<void, DatabaseError> Connection::execute_script(std::string_view sql) {
  // sqlite3_exec needs NUL-terminated text, which a string_view does not promise. It stops at the
  // first failing statement; earlier ones are not undone by this method.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::expected<Statement, DatabaseError> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  // A hit returns the same underlying statement, so two live Statements for one SQL text would
  // share bindings and position. Let the first go before preparing that text again.
  if (auto it = cache_.find(key); it != cache_.end()) return Statement(it->second, db_, false);
  // Nothing is evicted: once 256 texts are cached, each new text gets a statement owned by its
  // caller.
  bool cache = cache_.size() < kStatementCacheLimit;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), cache ? SQLITE_PREPARE_PERSISTENT : 0,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_of(db_, rc));
  }
  // Text with only white space or comments compiles successfully to no statement at all.
  if (stmt == nullptr) return std::unexpected(DatabaseError::sqlite(SQLITE_MISUSE, "empty statement"));
  if (cache) cache_.emplace(std::move(key), stmt);
  return Statement(stmt, db_, !cache);
}

// SQLite switches autocommit off between BEGIN and the matching COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace velmora::database
