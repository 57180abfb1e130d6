/*
 * Compares the migrations recorded in the database with the given list and applies the ones that
 * are absent. A partially applied record stops the run before anything else is checked. Each
 * migration commits by itself, so when one fails, those before it stay applied and the next run
 * continues from there.
 */
#include "database/migrations/migrator.h"

#include <chrono>
#include <map>

#include <fmt/format.h>

namespace velmora::database {
namespace {

constexpr std::string_view kCreateBookkeeping = R"sql(
CREATE TABLE IF NOT EXISTS _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);
)sql";

// Keeps the database's own text behind a prefix without a version, which tells these failures
// apart from an error in a migration's SQL.
DatabaseError bookkeeping_error(const DatabaseError& e) {
  return DatabaseError::migrate("while executing migrations: " + e.text());
}

// The script and its bookkeeping row share one transaction, so a version is never recorded without
// its schema change, or the reverse. IMMEDIATE takes the write lock at the start instead of at the
// first write.
std::expected<void, DatabaseError> apply(Connection& conn, const Migration& m) {
  if (auto r = conn.execute_script("BEGIN IMMEDIATE"); !r) return std::unexpected(bookkeeping_error(r.error()));
  auto started = std::chrono::steady_clock::now();
  if (auto r = conn.execute_script(m.sql); !r) {
    // SQLite ends the transaction itself on some errors, and a ROLLBACK without one would be an
    // error of its own.
    if (conn.in_transaction()) (void)conn.execute_script("ROLLBACK");
    return std::unexpected(DatabaseError::migrate(fmt::format("while executing migration {}: {}", m.version, r.error().text())));
  }
  auto digest = migration_checksum(m);
  Blob checksum(digest.begin(), digest.end());
  // The time is unknown until the commit is done, so -1 holds its place.
  auto inserted = conn.execute(
      "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
      "VALUES (?1, ?2, TRUE, ?3, -1)",
      m.version, m.description, checksum);
  if (!inserted) {
    if (conn.in_transaction()) (void)conn.execute_script("ROLLBACK");
    return std::unexpected(bookkeeping_error(inserted.error()));
  }
  // A failed COMMIT can leave the transaction open, for example when the database is busy.
  if (auto r = conn.execute_script("COMMIT"); !r) {
    if (conn.in_transaction()) (void)conn.execute_script("ROLLBACK");
    return std::unexpected(bookkeeping_error(r.error()));
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  // Runs after the commit: if it fails, the run reports an error, yet the migration stays applied
  // with -1 nanoseconds recorded.
  auto timed = conn.execute("UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2",
                            static_cast<std::int64_t>(elapsed.count()), m.version);
  if (!timed) return std::unexpected(bookkeeping_error(timed.error()));
  return {};
}

}  // namespace

std::expected<void, DatabaseError> run_migrations(Connection& conn, std::span<const Migration> migrations) {
  if (auto r = conn.execute_script(kCreateBookkeeping); !r) return std::unexpected(bookkeeping_error(r.error()));

  auto dirty = conn.fetch_optional("SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1");
  if (!dirty) return std::unexpected(bookkeeping_error(dirty.error()));
  if (*dirty) {
    const auto* v = (*dirty)->find("version");
    auto version = v && std::holds_alternative<std::int64_t>(*v) ? std::get<std::int64_t>(*v) : 0;
    return std::unexpected(DatabaseError::migrate(fmt::format(
        "migration {} is partially applied; fix it and remove its row from `_schema_migrations`", version)));
  }

  auto rows = conn.fetch_all("SELECT version, checksum FROM _schema_migrations ORDER BY version");
  if (!rows) return std::unexpected(bookkeeping_error(rows.error()));
  std::map<std::int64_t, Blob> applied;
  for (const auto& row : *rows) {
    const auto* version = row.find("version");
    const auto* checksum = row.find("checksum");
    if (!version || !std::holds_alternative<std::int64_t>(*version)) continue;
    // Stays empty when the checksum is neither blob nor text, and an empty value cannot equal 48
    // bytes, so a known version is then refused as modified.
    Blob sum;
    if (checksum) {
      if (auto* b = std::get_if<Blob>(checksum)) sum = *b;
      else if (auto* s = std::get_if<std::string>(checksum)) sum.assign(s->begin(), s->end());
    }
    applied[std::get<std::int64_t>(*version)] = std::move(sum);
  }

  // Gaps are filled too: with only the first and third versions recorded, the second is still
  // applied.
  for (const auto& m : migrations) {
    if (auto it = applied.find(m.version); it != applied.end()) {
      auto digest = migration_checksum(m);
      if (!std::equal(digest.begin(), digest.end(), it->second.begin(), it->second.end())) {
        return std::unexpected(
            DatabaseError::migrate(fmt::format("migration {} was previously applied but has been modified", m.version)));
      }
      continue;
    }
    if (auto r = apply(conn, m); !r) return r;
  }
  return {};
}

}  // namespace velmora::database
