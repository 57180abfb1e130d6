// A thin RAII layer over the SQLite C interface: one `Connection` per database handle,
// its prepared statements cached by SQL text, parameters bound by position, and result
// rows copied out as values that are looked up by column name.
//
// A `Connection` is not safe for concurrent use: one thread at a time (the pool hands
// each connection to one caller at a time).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "database/database_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::database {

using Blob = std::vector<std::uint8_t>;

// One stored value; the alternative is SQLite's storage class (NULL, INTEGER, REAL,
// TEXT, BLOB). TEXT is kept as the stored bytes, not checked for UTF-8 here.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// A result row: the values of one step, with the statement's column names.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<SqlValue> values)
      : names_(std::move(names)), values_(std::move(values)) {}
  std::size_t size() const { return values_.size(); }
  const std::string& name(std::size_t i) const { return (*names_)[i]; }
  const SqlValue& value(std::size_t i) const { return values_[i]; }
  // The value of the first column with this exact name, or null when there is none.
  const SqlValue* find(std::string_view column) const;

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<SqlValue> values_;
};

// Parameter binding: integers, doubles, text, blobs, NULL (std::nullopt / nullptr) and
// std::optional of those (absent binds NULL).
class Statement;
struct NullParam {};
inline constexpr NullParam kNull{};

class Statement {
 public:
  // `owned`: finalised on destruction; otherwise a cached statement, reset instead.
  Statement(sqlite3_stmt* stmt, sqlite3* db, bool owned) : stmt_(stmt), db_(db), owned_(owned) {}
  ~Statement();
  Statement(Statement&& other) noexcept
      : stmt_(other.stmt_), db_(other.db_), owned_(other.owned_), names_(std::move(other.names_)) {
    other.stmt_ = nullptr;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  std::expected<void, DatabaseError> bind(int index, NullParam);
  std::expected<void, DatabaseError> bind(int index, std::nullopt_t) { return bind(index, kNull); }
  std::expected<void, DatabaseError> bind(int index, std::nullptr_t) { return bind(index, kNull); }
  std::expected<void, DatabaseError> bind(int index, std::int64_t value);
  std::expected<void, DatabaseError> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  std::expected<void, DatabaseError> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  std::expected<void, DatabaseError> bind(int index, double value);
  std::expected<void, DatabaseError> bind(int index, std::string_view value);
  std::expected<void, DatabaseError> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  std::expected<void, DatabaseError> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  std::expected<void, DatabaseError> bind(int index, const Blob& value);
  template <class T>
  std::expected<void, DatabaseError> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, kNull);
    return bind(index, *value);
  }

  template <class... A>
  std::expected<void, DatabaseError> bind_all(const A&... args) {
    std::expected<void, DatabaseError> result;
    int index = 1;
    ((result.has_value() ? (void)(result = bind(index++, args)) : (void)0), ...);
    return result;
  }

  // Runs one step: true when a row is ready, false when the statement is done.
  std::expected<bool, DatabaseError> step();
  // The current row (valid after `step` returned true).
  Row row();
  // Rows changed by the last completed INSERT/UPDATE/DELETE of this connection.
  std::uint64_t changes() const;

 private:
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  bool owned_;
  std::shared_ptr<const std::vector<std::string>> names_;
};

class Connection {
 public:
  struct OpenOptions {
    bool create = false;          // create the file when it is missing
    int busy_timeout_ms = 10'000;
    bool configure = true;        // journal mode WAL, synchronous NORMAL, foreign keys ON
  };

  // Opens the database file. The settings statements run at once, so a file that is not
  // a database fails here.
  static std::expected<std::unique_ptr<Connection>, DatabaseError> open(const std::filesystem::path& path,
                                                                       OpenOptions options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs every statement of `sql` in order (no parameters, rows discarded).
  std::expected<void, DatabaseError> execute_script(std::string_view sql);

  // A prepared statement for `sql`, from the connection's cache when it was prepared
  // before. The statement is reset when the returned object goes away.
  std::expected<Statement, DatabaseError> prepare(std::string_view sql);

  // Runs a statement with the given parameters; returns the number of changed rows.
  template <class... A>
  std::expected<std::uint64_t, DatabaseError> execute(std::string_view sql, const A&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
    while (true) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    return stmt->changes();
  }

  // The first row of the result, if any (later rows are not read).
  template <class... A>
  std::expected<std::optional<Row>, DatabaseError> fetch_optional(std::string_view sql, const A&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<Row>{};
    return std::optional<Row>{stmt->row()};
  }

  // Every row of the result.
  template <class... A>
  std::expected<std::vector<Row>, DatabaseError> fetch_all(std::string_view sql, const A&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return std::unexpected(b.error());
    std::vector<Row> rows;
    while (true) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      rows.push_back(stmt->row());
    }
    return rows;
  }

  // True while a transaction is open on this connection.
  bool in_transaction() const;
  sqlite3* handle() { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace velmora::database
