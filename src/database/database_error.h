// The error value of every database operation. Callers use its text, which names the
// kind of failure followed by the cause (SQLite's code and message, the operating
// system's text, or the program's own message).
#pragma once

#include <string>

namespace velmora::database {

class DatabaseError {
 public:
  enum class Kind {
    Database,       // an error reported by SQLite
    Io,             // a file-system failure around the database file
    PoolTimedOut,   // no connection became free in time
    PoolClosed,     // the pool was closed
    Migrate,        // a migration failure (text fixed by the migration run)
    Decode,         // a column value that its record field cannot hold
    InvalidData,    // a message made by the program
    RowNotFound,    // a query that needed a row found none
    Configuration,  // the data folder is unknown
  };

  // "error returned from database: (code: {code}) {message}"
  static DatabaseError sqlite(int code, std::string message);
  // "error communicating with database: {os_text}"
  static DatabaseError io(std::string os_text);
  // "pool timed out while waiting for an open connection"
  static DatabaseError pool_timed_out();
  // "attempted to acquire a connection on a closed pool"
  static DatabaseError pool_closed();
  // The text as given.
  static DatabaseError migrate(std::string text);
  // "error decoding column `{column}`: {reason}"
  static DatabaseError decode(std::string column, std::string reason);
  // "encountered unexpected or invalid data: {message}"
  static DatabaseError invalid_data(std::string message);
  // "no rows returned by a query that expected to return at least one row"
  static DatabaseError row_not_found();
  // "failed to get app data dir"
  static DatabaseError app_data_dir_unknown();

  Kind kind() const { return kind_; }
  // SQLite's (extended) result code for `Kind::Database`, otherwise 0.
  int code() const { return code_; }
  // The cause without the kind's prefix (SQLite's message, the program's message, ...).
  const std::string& message() const { return message_; }
  // The full text that callers show.
  std::string text() const;

 private:
  DatabaseError(Kind kind, int code, std::string message, std::string column = {})
      : kind_(kind), code_(code), message_(std::move(message)), column_(std::move(column)) {}
  Kind kind_;
  int code_ = 0;
  std::string message_;
  std::string column_;
};

}  // namespace velmora::database
