/*
 * Turns one line of JSON into a typed request and builds the JSON text of the replies.
 * `parse_request` checks the outer shape and picks the kind by "type"; for "generate",
 * `parse_generate` fills the fields through small readers that share one convention: true means go
 * on, false means `error` holds the text to send back. A bad line becomes an `InvalidRequest`
 * value, so the caller handles a single variant. No state is kept between lines.
 */
#include "llama_helper/protocol.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json.h"

namespace velmora::llama_helper {
namespace {

using core::Json;

// Reads member `name` of a generate request into `out`; false with `error` set when it
// has the wrong JSON type or range. Absent and null leave `out` empty.
template <class Int>
bool read_integer(const Json& request, const char* name, std::optional<Int>& out, std::string& error) {
  auto it = request.find(name);
  if (it == request.end() || it->is_null()) return true;
  if (it->is_number_integer()) {
    // is_number_integer also holds for unsigned values; compare in the wider type.
    bool fits = it->is_number_unsigned()
                    ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())
                    : (it->get<std::int64_t>() >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
                       it->get<std::int64_t>() <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()));
    // The range is settled before the cast, which would otherwise wrap: 4294967297 would turn into
    // 1 as an unsigned 32-bit value. The limits follow `Int`, so -1 passes for "max_tokens" but
    // not for "context_size".
    if (fits) {
      out = it->is_number_unsigned() ? static_cast<Int>(it->get<std::uint64_t>())
                                     : static_cast<Int>(it->get<std::int64_t>());
      return true;
    }
    error = fmt::format("invalid generate request: \"{}\" is out of range for {} 32-bit integer: {}", name,
                        std::numeric_limits<Int>::is_signed ? "a signed" : "an unsigned", core::describe_json_value(*it));
    return false;
  }
  // Numbers with a fraction, such as 3.5, end here too; they are not rounded.
  error = fmt::format("invalid generate request: \"{}\" must be an integer or null, not {}", name,
                      core::describe_json_value(*it));
  return false;
}

// Follows the convention of `read_integer`, but takes JSON integers as well: 1 is read as 1.0f.
bool read_float(const Json& request, const char* name, std::optional<float>& out, std::string& error) {
  auto it = request.find(name);
  if (it == request.end() || it->is_null()) return true;
  if (!it->is_number()) {
    error = fmt::format("invalid generate request: \"{}\" must be a number or null, not {}", name,
                        core::describe_json_value(*it));
    return false;
  }
  float value = static_cast<float>(it->get<double>());
  // Tested after the narrowing because a finite double can exceed the float range: 1e39 becomes
  // infinity, as the largest float is about 3.4e38.
  if (!std::isfinite(value)) {
    error = fmt::format("invalid generate request: \"{}\" is out of range for a 32-bit float: {}", name,
                        core::describe_json_value(*it));
    return false;
  }
  out = value;
  return true;
}

bool read_string(const Json& request, const char* name, std::optional<std::string>& out, std::string& error) {
  auto it = request.find(name);
  if (it == request.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = fmt::format("invalid generate request: \"{}\" must be a string or null, not {}", name,
                        core::describe_json_value(*it));
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// Appends item by item, so a wrong item leaves the earlier ones in `out`; `parse_generate` then
// drops the whole request. An empty array gives the same result as an absent member.
bool read_string_list(const Json& request, const char* name, std::vector<std::string>& out, std::string& error) {
  auto it = request.find(name);
  if (it == request.end() || it->is_null()) return true;
  if (!it->is_array()) {
    error = fmt::format("invalid generate request: \"{}\" must be an array of strings or null, not {}", name,
                        core::describe_json_value(*it));
    return false;
  }
  for (const auto& item : *it) {
    if (!item.is_string()) {
      error = fmt::format("invalid generate request: \"{}\" must hold only strings, not {}", name,
                          core::describe_json_value(item));
      return false;
    }
    out.push_back(item.get<std::string>());
  }
  return true;
}

Request parse_generate(const Json& request) {
  GenerateRequest g;
  std::string error;
  std::optional<std::string> prompt;
  // `&&` stops at the first reader that fails, so the reply names the first bad member in this
  // order and no later reader overwrites its text.
  bool ok = read_string(request, "prompt", prompt, error) && read_integer(request, "max_tokens", g.max_tokens, error) &&
            read_integer(request, "context_size", g.context_size, error) &&
            read_string(request, "model_path", g.model_path, error) &&
            read_integer(request, "model_layers", g.model_layers, error) &&
            read_float(request, "kv_per_1k_gb", g.kv_per_1k_gb, error) &&
            read_float(request, "temperature", g.temperature, error) && read_integer(request, "top_k", g.top_k, error) &&
            read_float(request, "top_p", g.top_p, error) && read_string_list(request, "stop_tokens", g.stop_tokens, error);
  if (!ok) return InvalidRequest{std::move(error)};
  // Absent and null both end here, since `read_string` leaves `prompt` empty for them. An empty
  // string is a value and passes.
  if (!prompt) return InvalidRequest{"invalid generate request: \"prompt\" is required"};
  // The library takes the path as a C string: a NUL inside it would name another file.
  if (g.model_path && g.model_path->find('\0') != std::string::npos) {
    return InvalidRequest{"invalid generate request: \"model_path\" contains a NUL character"};
  }
  g.prompt = std::move(*prompt);
  return g;
}

}  // namespace

Request parse_request(std::string_view line) {
  auto parsed = core::parse_json(line);
  if (!parsed) return InvalidRequest{fmt::format("invalid request: {}", parsed.error().message)};
  const Json& request = *parsed;
  if (!request.is_object()) {
    return InvalidRequest{fmt::format("invalid request: expected a JSON object, not {}",
                                      core::describe_json_value(request))};
  }
  auto type = request.find("type");
  if (type == request.end()) return InvalidRequest{"invalid request: missing field `type`"};
  if (!type->is_string()) {
    return InvalidRequest{fmt::format("invalid request: \"type\" must be a string, not {}",
                                      core::describe_json_value(*type))};
  }
  // Refers to the string inside `parsed`, which lives until the function returns.
  const auto& name = type->get_ref<const std::string&>();
  // Names are compared exactly, so "Ping" is an unknown type. Only a generate request has its
  // other members looked at.
  if (name == "generate") return parse_generate(request);
  if (name == "ping") return PingRequest{};
  if (name == "shutdown") return ShutdownRequest{};
  return InvalidRequest{fmt::format("invalid request: unknown type {}", core::describe_json_value(*type))};
}

std::string pong_line() { return R"({"type":"pong"})"; }

// Building a JSON object instead of formatting the text gets quotes and line feeds in `message`
// escaped, which keeps the reply on one line.
std::string error_line(std::string_view message) {
  Json reply = Json::object();
  reply["type"] = "error";
  reply["message"] = std::string(message);
  return core::dump_json(reply);
}

std::string response_line(std::string_view text, std::optional<std::string_view> error) {
  Json reply = Json::object();
  reply["type"] = "response";
  // The generated bytes are raw token pieces: a character split across two tokens is
  // whole here again, and the writer turns whatever is still invalid into U+FFFD.
  reply["text"] = std::string(text);
  // "text" is written in either case, so a generation that broke off still delivers what it had
  // produced. Without an error the member is left out, not set to null.
  if (error) reply["error"] = std::string(*error);
  return core::dump_json(reply);
}

}  // namespace velmora::llama_helper
