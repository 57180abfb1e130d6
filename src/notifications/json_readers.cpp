/*
 * Checks JSON values against the shapes that the notification records expect and gives typed
 * values or an error text. `record_values` locates the members, `required` turns an absent one
 * into an error, and the scalar readers and `variant` decode what was found. The first two hand
 * out pointers into the caller's JSON, which must outlive them and stay unmodified.
 */
#include "notifications/json_readers.h"

#include <fmt/format.h>

#include "commands/args.h"

namespace velmora::notifications::json_read {
namespace {

std::string expected_names(std::span<const VariantSpec> specs) {
  std::string out;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", specs[i].name);
  }
  return out;
}

// Fills only the member of `out` that the variant's kind uses; the other keeps its default. A
// variant without data accepts null alone, so {"Name": null} passes and {"Name": 0} fails.
std::expected<void, std::string> variant_data(const core::Json& data, const VariantSpec& spec, VariantValue& out) {
  switch (spec.data) {
    case VariantSpec::Data::None:
      if (!data.is_null()) return std::unexpected(commands::invalid_type_text(data, "unit variant"));
      return {};
    case VariantSpec::Data::Unsigned: {
      auto number = unsigned64(data);
      if (!number) return std::unexpected(number.error());
      out.number = *number;
      return {};
    }
    case VariantSpec::Data::Text: {
      auto value = text(data);
      if (!value) return std::unexpected(value.error());
      out.text = std::move(*value);
      return {};
    }
  }
  return {};
}

}  // namespace

std::string member_error(std::string_view member, std::string_view cause) {
  return fmt::format("`{}`: {}", member, cause);
}

std::expected<RecordValues, std::string> record_values(const core::Json& value, std::string_view type_name,
                                                       std::span<const char* const> names) {
  RecordValues values;
  // A null pointer marks an absent member. A member present with the JSON value null gets a real
  // pointer, so the two cases stay apart.
  values.fields.assign(names.size(), nullptr);
  if (value.is_array()) {
    if (value.size() != names.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                                         type_name, names.size()));
    }
    // The count was checked above, so no member of an array can be absent; a JSON null in it is
    // left to that member's reader.
    for (std::size_t i = 0; i < names.size(); ++i) values.fields[i] = &value[i];
    return values;
  }
  if (!value.is_object()) return std::unexpected(commands::invalid_type_text(value, fmt::format("struct {}", type_name)));
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = value.find(names[i]);
    if (it != value.end()) values.fields[i] = &*it;
  }
  return values;
}

std::expected<const core::Json*, std::string> required(const RecordValues& values, std::size_t index,
                                                       std::span<const char* const> names) {
  // `index` must be below the size of both lists, as neither access is checked.
  if (!values.fields[index]) return std::unexpected(commands::missing_field_text(names[index]));
  return values.fields[index];
}

std::expected<bool, std::string> boolean(const core::Json& value) {
  if (!value.is_boolean()) return std::unexpected(commands::invalid_type_text(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::string, std::string> text(const core::Json& value) {
  if (!value.is_string()) return std::unexpected(commands::invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::uint64_t, std::string> unsigned64(const core::Json& value) {
  // The unsigned form is tried first because values from 9223372036854775808 up do not fit the
  // `std::int64_t` read below. A signed 7 is converted, -1 is an invalid value, and 7.5 or a text
  // is an invalid type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
    return std::unexpected(commands::invalid_value_text(value, "u64"));
  }
  return std::unexpected(commands::invalid_type_text(value, "u64"));
}

std::expected<VariantValue, std::string> variant(const core::Json& value, std::string_view enum_name,
                                                 std::span<const VariantSpec> specs) {
  auto find = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (name == specs[i].name) return i;
    }
    return std::nullopt;
  };
  auto unknown = [&](std::string_view name) {
    return fmt::format("unknown variant `{}`, expected one of {}", name, expected_names(specs));
  };
  VariantValue out;
  if (value.is_string()) {
    auto name = value.get<std::string>();
    auto index = find(name);
    if (!index) return std::unexpected(unknown(name));
    // A bare name cannot carry data: for an Unsigned variant called `Seconds`, "Seconds" fails
    // here, while {"Seconds": 5} is read below and sets `number` to 5.
    if (specs[*index].data != VariantSpec::Data::None) {
      return std::unexpected(fmt::format("invalid type: unit variant, expected {} variant `{}` with data", enum_name,
                                         name));
    }
    out.index = *index;
    return out;
  }
  if (value.is_object()) {
    if (value.size() != 1) {
      return std::unexpected(
          fmt::format("invalid value: map with {} entries, expected enum {} as a map with one entry", value.size(),
                      enum_name));
    }
    // Exactly one entry is left at this point, so `begin()` can be read; an empty object failed
    // above as a map with 0 entries.
    auto only = value.begin();
    auto index = find(only.key());
    if (!index) return std::unexpected(unknown(only.key()));
    out.index = *index;
    if (auto data = variant_data(only.value(), specs[*index], out); !data) return std::unexpected(data.error());
    return out;
  }
  return std::unexpected(commands::invalid_type_text(value, fmt::format("enum {}", enum_name)));
}

}  // namespace velmora::notifications::json_read
