// The connection pool over one SQLite file.
//
// `SqlitePool` is a shared handle: copies use the same pool. It is safe for concurrent
// use. At most `max_connections` connections exist; a caller that finds none free waits
// up to `acquire_timeout` and then fails with "pool timed out while waiting for an open
// connection". Idle connections are closed after `idle_timeout`, every connection is
// retired after `max_lifetime` (both measured on the pool's clock, checked whenever a
// connection is taken or given back and by a periodic sweep).
//
// Every connection is opened read-write without creating the file, with write-ahead
// logging, synchronous NORMAL, foreign keys on and a 10 s busy time-out.
//
// Transactions: `begin()` starts with BEGIN IMMEDIATE, which takes the write lock at
// once; use it for every transaction that may write (a deferred transaction that has
// read and then writes fails at once with "database is locked" under write-ahead
// logging). `begin(TransactionMode::Deferred)` is for read-only transactions. A
// transaction or connection given back while a transaction is open is rolled back.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "database/database_error.h"
#include "database/sqlite.h"

namespace velmora::database {

struct PoolOptions {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::nanoseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::nanoseconds max_lifetime = std::chrono::minutes(30);
  int busy_timeout_ms = 10'000;
  // Idle and lifetime limits are measured on this clock (the system clock when null).
  std::shared_ptr<core::Clock> clock;
  // How often the periodic sweep closes expired idle connections (zero: no sweep).
  std::chrono::milliseconds sweep_interval{60'000};
};

namespace detail {
struct PoolShared;
}

// A connection taken from the pool; goes back (or is closed) when this goes away.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<detail::PoolShared> pool, std::unique_ptr<Connection> conn,
                   std::chrono::steady_clock::time_point created);
  ~PooledConnection();
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  std::shared_ptr<detail::PoolShared> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point created_;
};

enum class TransactionMode { Deferred, Immediate };

// An open transaction on one pooled connection. Commit or roll back explicitly; going
// away while open rolls back (an error of that rollback is ignored).
class Transaction {
 public:
  static std::expected<Transaction, DatabaseError> begin(PooledConnection conn, TransactionMode mode);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Connection& connection() { return **conn_; }
  Connection* operator->() { return &**conn_; }

  std::expected<void, DatabaseError> commit();
  std::expected<void, DatabaseError> rollback();

 private:
  explicit Transaction(PooledConnection conn) : conn_(std::move(conn)) {}
  std::optional<PooledConnection> conn_;
  bool open_ = true;
};

class SqlitePool {
 public:
  // Opens the pool on an existing database file: one connection is opened and put back
  // before this returns, so a file that cannot be used fails here.
  static std::expected<SqlitePool, DatabaseError> open(const std::filesystem::path& path, PoolOptions options = {});

  // A free connection, waiting for one when all are in use.
  std::expected<PooledConnection, DatabaseError> acquire() const;

  // A connection with an open transaction (BEGIN IMMEDIATE unless asked otherwise).
  std::expected<Transaction, DatabaseError> begin(TransactionMode mode = TransactionMode::Immediate) const;

  // One statement on a connection of the pool (outside any transaction).
  template <class... A>
  std::expected<std::uint64_t, DatabaseError> execute(std::string_view sql, const A&... args) const {
    auto conn = acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->execute(sql, args...);
  }
  template <class... A>
  std::expected<std::optional<Row>, DatabaseError> fetch_optional(std::string_view sql, const A&... args) const {
    auto conn = acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->fetch_optional(sql, args...);
  }
  template <class... A>
  std::expected<std::vector<Row>, DatabaseError> fetch_all(std::string_view sql, const A&... args) const {
    auto conn = acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->fetch_all(sql, args...);
  }

  // Refuses new acquisitions, closes idle connections and waits until every connection
  // in use has come back and been closed. Idempotent. The caller must not hold a
  // connection of this pool itself (it would wait for ever).
  void close() const;
  bool is_closed() const;

  // Closes idle connections past their idle time or lifetime (also done automatically).
  void sweep() const;

  // Open connections, in use or idle; idle connections.
  std::size_t size() const;
  std::size_t idle_count() const;
  const std::filesystem::path& path() const;

 private:
  explicit SqlitePool(std::shared_ptr<detail::PoolShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::PoolShared> shared_;
};

}  // namespace velmora::database
