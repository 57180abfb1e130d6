/*
 * Turns requests for the helper into compact JSON text and turns its reply lines back into typed
 * results or error texts. The serializers return a line without its line feed, which the sender
 * has to add. A generate reply goes through interpret_generate_reply, which calls
 * parse_helper_reply for the shape and then folds the outcomes into one success text or a prefixed
 * error. Ping replies take a separate path. Nothing here keeps state between calls.
 */
#include "summary/summary_engine/protocol.h"

#include <fmt/format.h>

#include "core/json.h"

namespace velmora::summary_engine {
namespace {

using core::Json;

template <class T>
Json optional_number(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// Floats need their own conversion: stored as a plain JSON number, a float is widened to double,
// and 0.95f would be written as 0.949999988079071.
Json optional_f32(const std::optional<float>& value) {
  if (!value) return nullptr;
  return core::json_f32(*value);
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", core::describe_json_value(value), expected);
}

// The required text member `key` of `object`.
std::expected<std::string, std::string> required_text(const Json& object, const char* key) {
  // The caller must have checked that `object` is an object. An empty string passes as present; a
  // null member fails as a wrong type, not as missing.
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace

std::string serialize_generate_request(const GenerateRequest& r) {
  Json stop = nullptr;
  // An empty list is written as [] and stays distinct from null, which means no list was given.
  if (r.stop_tokens) stop = Json(*r.stop_tokens);
  Json path = nullptr;
  if (r.model_path) path = r.model_path->string();  // invalid UTF-8 becomes U+FFFD when written
  Json request = {
      {"type", "generate"},
      {"prompt", r.prompt},
      {"max_tokens", optional_number(r.max_tokens)},
      {"context_size", optional_number(r.context_size)},
      {"model_path", std::move(path)},
      {"model_layers", optional_number(r.model_layers)},
      {"kv_per_1k_gb", optional_f32(r.kv_per_1k_gb)},
      {"temperature", optional_f32(r.temperature)},
      {"top_k", optional_number(r.top_k)},
      {"top_p", optional_f32(r.top_p)},
      {"stop_tokens", std::move(stop)},
  };
  return core::dump_json(request);
}

std::string serialize_ping_request() { return core::dump_json(Json{{"type", "ping"}}); }

std::string serialize_shutdown_request() { return core::dump_json(Json{{"type", "shutdown"}}); }

// Checks run from the outside in: JSON syntax, object, "type", then the members that this type
// needs. The first failure is returned, so a reply with several problems reports one of them.
std::expected<HelperReply, std::string> parse_helper_reply(std::string_view line) {
  auto parsed = core::parse_json(line);
  if (!parsed) return std::unexpected(parsed.error().message);
  const Json& object = *parsed;
  if (!object.is_object()) return std::unexpected(invalid_type(object, "a reply object"));
  auto type = required_text(object, "type");
  if (!type) return std::unexpected(type.error());

  HelperReply reply;
  if (*type == "response") {
    auto text = required_text(object, "text");
    if (!text) return std::unexpected(text.error());
    reply.kind = HelperReply::Kind::Response;
    reply.text = std::move(*text);
    auto error = object.find("error");
    // A null "error" counts as absent, so {"type":"response","text":"Hi","error":null} is a
    // success. "text" was already required above, even for a reply that carries an error.
    if (error != object.end() && !error->is_null()) {
      if (!error->is_string()) return std::unexpected(invalid_type(*error, "a string or null"));
      reply.error = error->get<std::string>();
    }
    return reply;
  }
  if (*type == "error") {
    auto message = required_text(object, "message");
    if (!message) return std::unexpected(message.error());
    reply.kind = HelperReply::Kind::Error;
    reply.message = std::move(*message);
    return reply;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected `response` or `error`", *type));
}

std::expected<std::string, std::string> interpret_generate_reply(std::string_view line) {
  auto reply = parse_helper_reply(line);
  if (!reply) return std::unexpected("Failed to parse response: " + reply.error());
  if (reply->kind == HelperReply::Kind::Error) return std::unexpected("Sidecar error: " + reply->message);
  // A response can hold both text and an error; the error wins and the text is dropped. An empty
  // error string still counts as a failure, because the optional is set.
  if (reply->error) return std::unexpected("Generation failed: " + *reply->error);
  return std::move(reply->text);
}

// Does not use parse_helper_reply, which would reject "pong" as an unknown variant. Valid JSON of
// another shape, such as [] or {"type":"error"}, ends in the message that quotes the whole line.
std::expected<void, std::string> check_ping_reply(std::string_view line) {
  auto parsed = core::parse_json(line);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (parsed->is_object()) {
    auto type = parsed->find("type");
    if (type != parsed->end() && type->is_string() && type->get<std::string>() == "pong") return {};
  }
  return std::unexpected(fmt::format("Unexpected ping response: {}", line));
}

std::string request_timeout_message(std::chrono::seconds limit) {
  auto seconds = limit.count();
  // 120 gives "2 minutes", while 90 gives "90 seconds" because of the remainder. The lower bound
  // keeps 0, which also divides evenly, as "0 seconds".
  std::string span = seconds >= 60 && seconds % 60 == 0 ? fmt::format("{} minutes", seconds / 60)
                                                        : fmt::format("{} seconds", seconds);
  return fmt::format("Summary generation timed out after {}. Try a shorter transcript or the smaller model.", span);
}

}  // namespace velmora::summary_engine
