// The schema migrations compiled into the program, in ascending version order.
//
// A migration's SQL text is frozen once released: its SHA-384 checksum is recorded in
// every database it was applied to, and a changed text makes those databases refuse
// to open. Add new migrations at the end; never edit an existing one.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::database {

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;  // one or more statements, run as one script in a transaction
};

std::span<const Migration> compiled_migrations();

// SHA-384 of the SQL text's bytes.
std::array<std::uint8_t, 48> migration_checksum(const Migration& migration);

}  // namespace velmora::database
