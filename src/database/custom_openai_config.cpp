/*
 * Converts the custom OpenAI settings between JSON text and CustomOpenAIConfig. Parsing accepts an
 * object with named members or an array of six values in fixed order; both forms are reduced to
 * six pointers and checked by read_fields, which stops at the first error. Writing produces the
 * object form, with null for unset options, which the parser reads back as unset.
 */
#include "database/custom_openai_config.h"

#include <cmath>
#include <limits>

#include "core/json.h"

namespace velmora::database {
namespace {

using core::Json;

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + core::describe_json_value(value) + ", expected " + std::string(expected);
}

// Checks the type only; an empty string is accepted.
std::expected<std::string, std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// A null pointer (missing member) and a JSON null both mean unset; another non-string value is an
// error.
std::expected<std::optional<std::string>, std::string> read_optional_string(const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  auto s = read_string(*v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::optional<std::int32_t>, std::string> read_optional_i32(const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::int32_t>{};
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // Handled before the signed case, because is_number_integer also holds for unsigned values and a
  // very large one would not fit int64. 2147483647 is accepted, 2147483648 is refused.
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(hi)) return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected i32");
    return std::optional<std::int32_t>(static_cast<std::int32_t>(n));
  }
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n < lo || n > hi) return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected i32");
    return std::optional<std::int32_t>(static_cast<std::int32_t>(n));
  }
  // Reached by fractional numbers too, so 5.0 is a type error and is not rounded.
  return std::unexpected(invalid_type(*v, "i32"));
}

// Integers are accepted as well, and no range is enforced on the value.
std::expected<std::optional<float>, std::string> read_optional_f32(const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<float>{};
  if (!v->is_number()) return std::unexpected(invalid_type(*v, "f32"));
  return std::optional<float>(static_cast<float>(v->get<double>()));
}

// The six members, each null when missing; `what` names the member in errors.
std::expected<CustomOpenAIConfig, std::string> read_fields(const Json* endpoint, const Json* api_key, const Json* model,
                                                           const Json* max_tokens, const Json* temperature,
                                                           const Json* top_p) {
  CustomOpenAIConfig c;
  // Only a null pointer is a missing field. A JSON null for a required member goes on to
  // read_string and fails as a wrong type.
  if (endpoint == nullptr) return std::unexpected(std::string("missing field `endpoint`"));
  auto e = read_string(*endpoint);
  if (!e) return std::unexpected(e.error());
  c.endpoint = std::move(*e);
  auto k = read_optional_string(api_key);
  if (!k) return std::unexpected(k.error());
  c.apiKey = std::move(*k);
  if (model == nullptr) return std::unexpected(std::string("missing field `model`"));
  auto m = read_string(*model);
  if (!m) return std::unexpected(m.error());
  c.model = std::move(*m);
  auto t = read_optional_i32(max_tokens);
  if (!t) return std::unexpected(t.error());
  c.maxTokens = *t;
  auto temp = read_optional_f32(temperature);
  if (!temp) return std::unexpected(temp.error());
  c.temperature = *temp;
  auto p = read_optional_f32(top_p);
  if (!p) return std::unexpected(p.error());
  c.topP = *p;
  return c;
}

// The pointer refers into `object`, which must outlive its use; read_fields copies the values out.
const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// JSON has no NaN or infinity, so these are written as null, the same as an unset value.
Json float_or_null(const std::optional<float>& f) {
  if (!f || !std::isfinite(*f)) return Json(nullptr);
  return core::json_f32(*f);
}

}  // namespace

std::expected<CustomOpenAIConfig, std::string> parse_custom_openai_config(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  const Json& v = *parsed;
  if (v.is_object()) {
    // Members with other names are ignored.
    return read_fields(member(v, "endpoint"), member(v, "apiKey"), member(v, "model"), member(v, "maxTokens"),
                       member(v, "temperature"), member(v, "topP"));
  }
  if (v.is_array()) {
    // The array form has no optional tail: unset options must be given as null to reach six
    // elements.
    if (v.size() != 6) {
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected struct CustomOpenAIConfig with 6 elements");
    }
    // The order here must match read_fields, since only the position identifies a value.
    return read_fields(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  }
  return std::unexpected(invalid_type(v, "struct CustomOpenAIConfig"));
}

std::string custom_openai_config_to_json(const CustomOpenAIConfig& c) {
  Json j = Json::object();
  j["endpoint"] = c.endpoint;
  // Unset options keep their key with a null value instead of being left out.
  j["apiKey"] = c.apiKey ? Json(*c.apiKey) : Json(nullptr);
  j["model"] = c.model;
  j["maxTokens"] = c.maxTokens ? Json(*c.maxTokens) : Json(nullptr);
  j["temperature"] = float_or_null(c.temperature);
  j["topP"] = float_or_null(c.topP);
  return core::dump_json(j);
}

}  // namespace velmora::database
