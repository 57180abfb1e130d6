/*
 * Lends a bounded set of SQLite connections to concurrent callers and takes them back. `acquire`
 * hands out an idle connection or opens a new one; the `PooledConnection` destructor returns it
 * through `give_back`, which keeps or closes it. A `Transaction` owns its `PooledConnection`, so
 * its end first rolls back what is still open and then returns the connection. They all meet in
 * one `PoolShared`, whose mutex guards the idle list, the count and the closed flag. Expired
 * connections are moved out under that mutex and closed after its release, so a slow close does
 * not hold up other callers.
 */
#include "database/pool.h"

#include <condition_variable>
#include <mutex>

#include "core/runtime.h"

namespace velmora::database {
namespace detail {

struct IdleConnection {
  std::unique_ptr<Connection> conn;
  std::chrono::steady_clock::time_point created;
  std::chrono::steady_clock::time_point last_used;
};

struct PoolShared : std::enable_shared_from_this<PoolShared> {
  std::filesystem::path path;
  PoolOptions options;
  std::shared_ptr<core::Clock> clock;

  // Guards `idle`, `size`, `closed` and `sweep_timer`. The path, options and clock are set in
  // `open` before the pool is handed out and are read without it.
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::vector<IdleConnection> idle;  // most recently used last
  std::size_t size = 0;              // open connections, idle or in use
  bool closed = false;
  core::TimerHandle sweep_timer;

  // Moves expired idle connections into `out` (closed by the caller, outside the lock).
  void take_expired(std::vector<std::unique_ptr<Connection>>& out) {
    auto now = clock->steady_now();
    std::erase_if(idle, [&](IdleConnection& c) {
      // With the default limits, a connection created 30 minutes ago and last used 1 minute ago
      // expires by lifetime, though its idle time is far below 10 minutes.
      bool expired = now - c.last_used >= options.idle_timeout || now - c.created >= options.max_lifetime;
      if (expired) {
        out.push_back(std::move(c.conn));
        --size;
      }
      return expired;
    });
  }

  void give_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created) {
    std::unique_ptr<Connection> to_close;
    std::vector<std::unique_ptr<Connection>> expired;
    {
      std::lock_guard lock(mutex);
      auto now = clock->steady_now();
      // `created` travels with the connection through every loan, so use does not extend its
      // lifetime. After `close` nothing enters `idle` again, which lets the count fall to zero.
      if (closed || now - created >= options.max_lifetime) {
        to_close = std::move(conn);
        --size;
      } else {
        idle.push_back(IdleConnection{std::move(conn), created, now});
      }
      take_expired(expired);
    }
    // Acquirers and `close` wait on this one condition variable for different conditions, so
    // waking a single waiter could pick the wrong one.
    cv.notify_all();
    // Connections close here, outside the lock.
  }

  void schedule_sweep() {
    if (options.sweep_interval.count() <= 0) return;
    // The weak pointer keeps a pending timer from holding the pool alive; once the last owner is
    // gone, the callback does nothing and the chain of sweeps ends.
    std::weak_ptr<PoolShared> weak = weak_from_this();
    auto timer = core::Runtime::global().schedule_after(options.sweep_interval, [weak] {
      auto self = weak.lock();
      if (!self) return;
      core::Runtime::global().spawn_blocking([self] {
        {
          std::vector<std::unique_ptr<Connection>> expired;
          // Declared after `expired`, so it is released first and the connections close unlocked.
          std::lock_guard lock(self->mutex);
          if (self->closed) return;
          self->take_expired(expired);
        }
        self->schedule_sweep();
      });
    });
    // `close` cancels the timer under the lock; a sweep that re-arms meanwhile must not
    // replace the handle beside it, nor stay armed after the close.
    std::lock_guard lock(mutex);
    if (closed) {
      timer.cancel();
      return;
    }
    sweep_timer = std::move(timer);
  }
};

}  // namespace detail

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolShared> pool, std::unique_ptr<Connection> conn,
                                   std::chrono::steady_clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

PooledConnection::~PooledConnection() {
  // A moved-from object has no connection and must not touch the count.
  if (!conn_) return;
  if (conn_->in_transaction()) {
    if (!conn_->execute_script("ROLLBACK")) {
      // A connection whose transaction cannot be ended is not reused.
      conn_.reset();
      std::lock_guard lock(pool_->mutex);
      --pool_->size;
      pool_->cv.notify_all();
      return;
    }
  }
  pool_->give_back(std::move(conn_), created_);
}

std::expected<Transaction, DatabaseError> Transaction::begin(PooledConnection conn, TransactionMode mode) {
  auto r = conn->execute_script(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return std::unexpected(r.error());
  return Transaction(std::move(conn));
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::move(other.conn_)), open_(other.open_) {
  // A moved-from optional still holds a value, here an emptied `PooledConnection`, so it has to be
  // reset explicitly.
  other.conn_.reset();
  other.open_ = false;
}

Transaction::~Transaction() {
  if (open_ && conn_) (void)rollback();
}

std::expected<void, DatabaseError> Transaction::commit() {
  auto r = (*conn_)->execute_script("COMMIT");
  // After a failed COMMIT `open_` stays true, so the destructor still rolls back.
  if (r) open_ = false;
  return r;
}

std::expected<void, DatabaseError> Transaction::rollback() {
  open_ = false;
  // SQLite can end a transaction by itself after some errors, and a ROLLBACK would then fail for
  // want of one.
  if (!(*conn_)->in_transaction()) return {};
  return (*conn_)->execute_script("ROLLBACK");
}

std::expected<SqlitePool, DatabaseError> SqlitePool::open(const std::filesystem::path& path, PoolOptions options) {
  auto shared = std::make_shared<detail::PoolShared>();
  shared->path = path;
  shared->clock = options.clock ? options.clock : core::system_clock();
  shared->options = std::move(options);
  SqlitePool pool(shared);
  {
    auto first = pool.acquire();
    if (!first) return std::unexpected(first.error());
  }
  shared->schedule_sweep();
  return pool;
}

std::expected<PooledConnection, DatabaseError> SqlitePool::acquire() const {
  auto& s = *shared_;
  // The wait is timed on the real steady clock, not on the pool's clock, which only measures
  // connection ages.
  auto deadline = std::chrono::steady_clock::now() + s.options.acquire_timeout;
  std::vector<std::unique_ptr<Connection>> expired;
  std::unique_lock lock(s.mutex);
  while (true) {
    if (s.closed) return std::unexpected(DatabaseError::pool_closed());
    s.take_expired(expired);
    if (!s.idle.empty()) {
      // Taking the most recently used entry leaves the others untouched, so surplus connections
      // reach their idle limit.
      auto entry = std::move(s.idle.back());
      s.idle.pop_back();
      lock.unlock();
      return PooledConnection(shared_, std::move(entry.conn), entry.created);
    }
    if (s.size < s.options.max_connections) {
      // The slot is reserved before unlocking, so callers arriving during the slow open cannot
      // exceed the maximum, and `close` waits for this connection too. A failed open gives the
      // slot back and wakes the waiters.
      ++s.size;
      lock.unlock();
      expired.clear();
      Connection::OpenOptions open_options;
      open_options.busy_timeout_ms = s.options.busy_timeout_ms;
      auto conn = Connection::open(s.path, open_options);
      if (!conn) {
        {
          std::lock_guard relock(s.mutex);
          --s.size;
        }
        s.cv.notify_all();
        return std::unexpected(conn.error());
      }
      return PooledConnection(shared_, std::move(*conn), s.clock->steady_now());
    }
    if (s.cv.wait_until(lock, deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(DatabaseError::pool_timed_out());
    }
  }
}

std::expected<Transaction, DatabaseError> SqlitePool::begin(TransactionMode mode) const {
  auto conn = acquire();
  if (!conn) return std::unexpected(conn.error());
  return Transaction::begin(std::move(*conn), mode);
}

void SqlitePool::close() const {
  auto& s = *shared_;
  std::vector<detail::IdleConnection> idle;
  std::unique_lock lock(s.mutex);
  s.closed = true;
  s.sweep_timer.cancel();
  idle.swap(s.idle);
  s.size -= idle.size();
  s.cv.notify_all();
  lock.unlock();
  idle.clear();
  lock.lock();
  // Only loans and opens in progress are still counted here; each lowers `size` when it ends.
  s.cv.wait(lock, [&] { return s.size == 0; });
}

bool SqlitePool::is_closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

void SqlitePool::sweep() const {
  std::vector<std::unique_ptr<Connection>> expired;
  std::lock_guard lock(shared_->mutex);
  shared_->take_expired(expired);
}

std::size_t SqlitePool::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->size;
}

std::size_t SqlitePool::idle_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle.size();
}

const std::filesystem::path& SqlitePool::path() const { return shared_->path; }

}  // namespace velmora::database
