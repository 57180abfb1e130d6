// The migration run: brings a database up to the compiled schema, recording each
// applied migration in `_schema_migrations` (version, description, installed_on,
// success, checksum, execution_time).
//
// Recorded migrations are checked against their checksum; the others are applied in
// version order, each in its own transaction. Recorded versions that this program does
// not know are left alone. Error texts:
//   "while executing migration {version}: {database error}"  a migration's SQL failed
//   "while executing migrations: {database error}"            bookkeeping or commit failed
//   "migration {version} was previously applied but has been modified"
//   "migration {version} is partially applied; fix it and remove its row from `_schema_migrations`"
#pragma once

#include <expected>
#include <span>

#include "database/database_error.h"
#include "database/migrations/migration_list.h"
#include "database/sqlite.h"

namespace velmora::database {

// Runs on one connection that nothing else uses meanwhile.
std::expected<void, DatabaseError> run_migrations(Connection& conn,
                                                  std::span<const Migration> migrations = compiled_migrations());

}  // namespace velmora::database
