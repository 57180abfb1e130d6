/*
 * Builds error values through named factories and turns each into the one line of text that
 * callers log or return. Each factory fixes the kind and fills only the fields that kind uses,
 * leaving the code at 0 and the strings empty otherwise. The switch in the text method then
 * chooses the wording from the kind alone, so a new kind needs both a factory and a case.
 */
#include "database/database_error.h"

#include <fmt/format.h>

namespace velmora::database {

DatabaseError DatabaseError::sqlite(int code, std::string message) {
  return DatabaseError(Kind::Database, code, std::move(message));
}
DatabaseError DatabaseError::io(std::string os_text) { return DatabaseError(Kind::Io, 0, std::move(os_text)); }
DatabaseError DatabaseError::pool_timed_out() { return DatabaseError(Kind::PoolTimedOut, 0, {}); }
DatabaseError DatabaseError::pool_closed() { return DatabaseError(Kind::PoolClosed, 0, {}); }
DatabaseError DatabaseError::migrate(std::string text) { return DatabaseError(Kind::Migrate, 0, std::move(text)); }
DatabaseError DatabaseError::decode(std::string column, std::string reason) {
  // The reason takes the message slot and the column goes last, the reverse of this factory's own
  // parameter order.
  return DatabaseError(Kind::Decode, 0, std::move(reason), std::move(column));
}
DatabaseError DatabaseError::invalid_data(std::string message) {
  return DatabaseError(Kind::InvalidData, 0, std::move(message));
}
DatabaseError DatabaseError::row_not_found() { return DatabaseError(Kind::RowNotFound, 0, {}); }
DatabaseError DatabaseError::app_data_dir_unknown() { return DatabaseError(Kind::Configuration, 0, {}); }

std::string DatabaseError::text() const {
  switch (kind_) {
    case Kind::Database:
      // For code 26 and "file is not a database" this gives "error returned from database: (code:
      // 26) file is not a database".
      return fmt::format("error returned from database: (code: {}) {}", code_, message_);
    case Kind::Io:
      return "error communicating with database: " + message_;
    case Kind::PoolTimedOut:
      return "pool timed out while waiting for an open connection";
    case Kind::PoolClosed:
      return "attempted to acquire a connection on a closed pool";
    case Kind::Migrate:
      return message_;
    case Kind::Decode:
      return fmt::format("error decoding column `{}`: {}", column_, message_);
    case Kind::InvalidData:
      return "encountered unexpected or invalid data: " + message_;
    case Kind::RowNotFound:
      return "no rows returned by a query that expected to return at least one row";
    case Kind::Configuration:
      return "failed to get app data dir";
  }
  // Reached only if the kind holds a value outside the enumerators, since every case above
  // returns.
  return message_;
}

}  // namespace velmora::database
