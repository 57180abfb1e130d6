/*
 * Builds the error texts a page sees and turns JSON values into typed arguments, returning
 * failures as text instead of throwing. A declaration's decode asks find_key for the value and
 * hands it to the ArgType decoder of its type. That decoder returns only the bare cause, which the
 * declaration then wraps with the key and the command name. The integer decoders share one
 * range-checked template and differ in their bounds and in the type name they report.
 */
#include "commands/args.h"

#include <cmath>

#include <fmt/format.h>

namespace velmora::commands {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// Serves as the cause inside invalid_args_text, so the page sees both texts joined: "invalid args
// `filePath` for command `read_audio_file`: command read_audio_file missing required key
// filePath".
std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command);
}

std::string invalid_type_text(const core::Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", core::describe_json_value(value), expected);
}

std::string invalid_value_text(const core::Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", core::describe_json_value(value), expected);
}

std::string missing_field_text(std::string_view field) { return fmt::format("missing field `{}`", field); }

// Looks at the outer shape only. An empty object passes, and its missing fields are reported later
// by read_field.
std::expected<void, std::string> expect_record(const core::Json& value, std::string_view type_name) {
  if (value.is_object()) return {};
  return std::unexpected(invalid_type_text(value, fmt::format("struct {}", type_name)));
}

namespace {

// An integer of the JSON value in [lo, hi]; floating-point values are refused whatever
// their fraction, as are values of other JSON types.
template <class T>
std::expected<T, std::string> decode_integer(const core::Json& v, std::string_view expected) {
  // Tested before the signed case because is_number_integer also holds for unsigned values, and
  // one above the int64 maximum would not survive being read as int64.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Only the upper bound can be crossed here. 4294967295 is refused for int32, whose maximum is
    // 2147483647, but is exactly the maximum for uint32 and passes.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value_text(v, expected));
    }
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested first, so the cast to uint64 only sees values it keeps unchanged; -1 is
      // refused before it could turn into a huge positive number.
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value_text(v, expected));
      }
    } else {
      // For int64 neither test can be true. For int32, -2147483648 passes and -2147483649 is
      // refused.
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value_text(v, expected));
      }
    }
    return static_cast<T>(i);
  }
  // 3.0 ends here along with text and null, so these are reported as a wrong type, while an
  // integer out of range is reported as a wrong value.
  return std::unexpected(invalid_type_text(v, expected));
}

}  // namespace

std::expected<std::string, std::string> ArgType<std::string>::decode(const core::Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type_text(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> ArgType<bool>::decode(const core::Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type_text(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::int64_t, std::string> ArgType<std::int64_t>::decode(const core::Json& v) {
  return decode_integer<std::int64_t>(v, "i64");
}

std::expected<std::int32_t, std::string> ArgType<std::int32_t>::decode(const core::Json& v) {
  return decode_integer<std::int32_t>(v, "i32");
}

std::expected<std::uint32_t, std::string> ArgType<std::uint32_t>::decode(const core::Json& v) {
  return decode_integer<std::uint32_t>(v, "u32");
}

// Unlike the integer decoders this accepts every JSON number, so a page may send 1 for 1.0. Large
// whole numbers can lose precision: 16777217 becomes 16777216.
std::expected<float, std::string> ArgType<float>::decode(const core::Json& v) {
  if (v.is_number_float()) return static_cast<float>(v.get<double>());
  if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
  return std::unexpected(invalid_type_text(v, "f32"));
}

namespace detail {

// The error is already wrapped with key and command, so callers pass it on as it is. The pointer
// leads into the payload and is valid only as long as the payload lives.
std::expected<const core::Json*, std::string> find_key(const DecodeContext& ctx, std::string_view key) {
  if (std::holds_alternative<Bytes>(ctx.payload)) {
    return std::unexpected(invalid_args_text(key, ctx.command, bytes_payload_text(ctx.command, key)));
  }
  const auto& json = std::get<core::Json>(ctx.payload);
  // A payload such as null or an array counts as having no keys: optional arguments are then
  // absent and required ones missing.
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  if (it == json.end()) return nullptr;
  return &*it;
}

}  // namespace detail
}  // namespace velmora::commands
