// Small readers shared by the notification records' JSON forms: a record given as an
// object with named members or as an array of its values in member order, booleans,
// texts, unsigned 64-bit integers and enumerations given as a name or as an object with
// one member (the name, and the data as its value). Messages name the member at fault:
// "`consent_given`: invalid type: null, expected a boolean".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velmora::notifications::json_read {

// The values of a record's members, in member order: `fields[i]` is the value of
// `names[i]`, or null when the member is absent (objects only). An object's other keys
// are skipped; an array must hold exactly one value per member.
struct RecordValues {
  std::vector<const core::Json*> fields;
};
std::expected<RecordValues, std::string> record_values(const core::Json& value, std::string_view type_name,
                                                       std::span<const char* const> names);

// "`{member}`: {cause}"
std::string member_error(std::string_view member, std::string_view cause);

// A required member (absent: "missing field `{name}`").
std::expected<const core::Json*, std::string> required(const RecordValues& values, std::size_t index,
                                                       std::span<const char* const> names);

std::expected<bool, std::string> boolean(const core::Json& value);
std::expected<std::string, std::string> text(const core::Json& value);
// A JSON integer from 0 to 18446744073709551615.
std::expected<std::uint64_t, std::string> unsigned64(const core::Json& value);

// One enumeration value.
struct VariantSpec {
  const char* name;
  enum class Data { None, Unsigned, Text } data = Data::None;
};
struct VariantValue {
  std::size_t index = 0;       // into the specs
  std::uint64_t number = 0;    // data of an Unsigned variant
  std::string text;            // data of a Text variant
};
// A name without data as a string, or an object with exactly one member whose key is a
// name and whose value is its data (null for a variant without data). Names match with
// case.
std::expected<VariantValue, std::string> variant(const core::Json& value, std::string_view enum_name,
                                                 std::span<const VariantSpec> specs);

}  // namespace velmora::notifications::json_read
