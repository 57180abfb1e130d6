// Field decoders: one per kind of record field. Each looks the column up by name and
// checks the value's storage class; a missing column, a value of the wrong class,
// TEXT that is not valid UTF-8 or an unreadable time stamp is a decode error naming the
// column.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "database/database_error.h"
#include "database/sqlite.h"
#include "database/timestamp.h"

namespace velmora::database {

// TEXT; NULL reads as "".
std::expected<std::string, DatabaseError> decode_text(const Row& row, std::string_view column);
// TEXT; NULL reads as absent.
std::expected<std::optional<std::string>, DatabaseError> decode_optional_text(const Row& row, std::string_view column);
// INTEGER; NULL reads as 0.
std::expected<std::int64_t, DatabaseError> decode_i64(const Row& row, std::string_view column);
// REAL; NULL reads as 0.0.
std::expected<double, DatabaseError> decode_f64(const Row& row, std::string_view column);
// REAL; NULL reads as absent.
std::expected<std::optional<double>, DatabaseError> decode_optional_f64(const Row& row, std::string_view column);
// TEXT in an accepted form, INTEGER (Unix seconds) or REAL (Julian day); NULL is an error.
std::expected<DateTimeUtc, DatabaseError> decode_timestamp(const Row& row, std::string_view column);
// As `decode_timestamp`, NULL reads as absent.
std::expected<std::optional<DateTimeUtc>, DatabaseError> decode_optional_timestamp(const Row& row,
                                                                                   std::string_view column);

}  // namespace velmora::database
