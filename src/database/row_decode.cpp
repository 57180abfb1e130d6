/*
 * Turns a column of a fetched row into a typed value, or into a decode error that names the
 * column. Each decoder finds the value through lookup, settles what NULL means and then accepts
 * only the storage classes it knows, without converting between numbers and text. decode_text and
 * decode_f64 build on their optional forms and put a default in place of an absent value. The two
 * time stamp decoders share timestamp_of and differ only in how they treat NULL.
 */
#include "database/row_decode.h"

#include "core/unicode.h"

namespace velmora::database {
namespace {

// The case numbers are positions in SqlValue's list of alternatives. Reordering that variant would
// put wrong class names into error messages without any compile error.
const char* class_name(const SqlValue& v) {
  switch (v.index()) {
    case 0: return "NULL";
    case 1: return "INTEGER";
    case 2: return "REAL";
    case 3: return "TEXT";
    default: return "BLOB";
  }
}

std::expected<const SqlValue*, DatabaseError> lookup(const Row& row, std::string_view column) {
  const SqlValue* v = row.find(column);
  // A missing column is an error of its own, apart from NULL, so the decoders can dereference the
  // result without a null check.
  if (v == nullptr) return std::unexpected(DatabaseError::decode(std::string(column), "no such column in the row"));
  return v;
}

DatabaseError mismatch(std::string_view column, const char* expected, const SqlValue& v) {
  return DatabaseError::decode(std::string(column),
                               std::string("mismatched types; expected ") + expected + ", found " + class_name(v));
}

// The storage class picks the reading, with no guess from the size of the number: INTEGER 0 and
// REAL 2440587.5 both mean 1970-01-01 00:00:00 UTC, the first as Unix seconds, the second as a
// Julian day.
std::expected<DateTimeUtc, DatabaseError> timestamp_of(std::string_view column, const SqlValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    if (auto t = timestamp_from_unix_seconds(*i)) return *t;
    return std::unexpected(DatabaseError::decode(std::string(column), "Unix time out of range"));
  }
  if (auto* d = std::get_if<double>(&v)) {
    if (auto t = timestamp_from_julian_day(*d)) return *t;
    return std::unexpected(DatabaseError::decode(std::string(column), "Julian day out of range"));
  }
  std::string_view text;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (!core::is_valid_utf8(*s)) return std::unexpected(DatabaseError::decode(std::string(column), "invalid UTF-8"));
    text = *s;
  } else if (!std::holds_alternative<std::monostate>(v)) {
    // Only a BLOB gets here. NULL passes this test and goes to the text parser as empty text.
    return std::unexpected(mismatch(column, "TEXT, INTEGER or REAL time stamp", v));
  }
  if (auto t = parse_timestamp_text(text)) return *t;
  return std::unexpected(DatabaseError::decode(std::string(column), "unrecognised time stamp \"" + std::string(text) + "\""));
}

}  // namespace

std::expected<std::optional<std::string>, DatabaseError> decode_optional_text(const Row& row, std::string_view column) {
  auto v = lookup(row, column);
  if (!v) return std::unexpected(v.error());
  if (std::holds_alternative<std::monostate>(**v)) return std::optional<std::string>{};
  auto* s = std::get_if<std::string>(*v);
  if (s == nullptr) return std::unexpected(mismatch(column, "TEXT", **v));
  // SQLite does not check the encoding of TEXT when it stores it, so the bytes are checked before
  // they leave as a string.
  if (!core::is_valid_utf8(*s)) return std::unexpected(DatabaseError::decode(std::string(column), "invalid UTF-8"));
  return std::optional<std::string>{*s};
}

std::expected<std::string, DatabaseError> decode_text(const Row& row, std::string_view column) {
  auto v = decode_optional_text(row, column);
  if (!v) return std::unexpected(v.error());
  // NULL and a stored "" look the same from here on; a caller that must tell them apart needs
  // decode_optional_text.
  return v->value_or(std::string());
}

std::expected<std::int64_t, DatabaseError> decode_i64(const Row& row, std::string_view column) {
  auto v = lookup(row, column);
  if (!v) return std::unexpected(v.error());
  if (std::holds_alternative<std::monostate>(**v)) return 0;
  if (auto* i = std::get_if<std::int64_t>(*v)) return *i;
  return std::unexpected(mismatch(column, "INTEGER", **v));
}

std::expected<std::optional<double>, DatabaseError> decode_optional_f64(const Row& row, std::string_view column) {
  auto v = lookup(row, column);
  if (!v) return std::unexpected(v.error());
  if (std::holds_alternative<std::monostate>(**v)) return std::optional<double>{};
  if (auto* d = std::get_if<double>(*v)) return std::optional<double>{*d};
  // An INTEGER is refused and not widened: a value stored as 3 instead of 3.0 gives "expected
  // REAL, found INTEGER".
  return std::unexpected(mismatch(column, "REAL", **v));
}

std::expected<double, DatabaseError> decode_f64(const Row& row, std::string_view column) {
  auto v = decode_optional_f64(row, column);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0.0);
}

std::expected<DateTimeUtc, DatabaseError> decode_timestamp(const Row& row, std::string_view column) {
  auto v = lookup(row, column);
  if (!v) return std::unexpected(v.error());
  return timestamp_of(column, **v);
}

std::expected<std::optional<DateTimeUtc>, DatabaseError> decode_optional_timestamp(const Row& row,
                                                                                   std::string_view column) {
  auto v = lookup(row, column);
  if (!v) return std::unexpected(v.error());
  // NULL has to be answered before timestamp_of, which would treat it as text to parse.
  if (std::holds_alternative<std::monostate>(**v)) return std::optional<DateTimeUtc>{};
  auto t = timestamp_of(column, **v);
  if (!t) return std::unexpected(t.error());
  return std::optional<DateTimeUtc>{*t};
}

}  // namespace velmora::database
