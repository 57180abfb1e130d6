// The line protocol spoken with the llama-helper process over its standard input and
// output: one compact JSON request a line, one JSON reply a line.
//
// Requests: generate (every member always present, an absent optional value as null),
// {"type":"ping"} and {"type":"shutdown"}. Replies to a generate request are
// {"type":"response","text":...} (with an optional "error") or
// {"type":"error","message":...}; a ping is answered by any object whose "type" is
// "pong". A shutdown is never answered: the helper ends its process.
//
// Everything here is pure and safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::summary_engine {

// A generate request as the program holds it.
struct GenerateRequest {
  std::string prompt;  // already laid out in the model's chat template
  std::optional<std::int32_t> max_tokens;
  std::optional<std::uint32_t> context_size;
  std::optional<std::filesystem::path> model_path;
  std::optional<std::uint32_t> model_layers;
  std::optional<float> kv_per_1k_gb;
  std::optional<float> temperature;
  std::optional<std::int32_t> top_k;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop_tokens;
};

// One line of compact JSON without its line feed. Members in the protocol's order; a
// float as the shortest text that reads back as the same 32-bit value (1.0, 0.95), null
// when not finite; path characters without a UTF-8 form as U+FFFD; line breaks inside
// texts escaped.
std::string serialize_generate_request(const GenerateRequest& request);
std::string serialize_ping_request();      // {"type":"ping"}
std::string serialize_shutdown_request();  // {"type":"shutdown"}

// A reply to a generate request, parsed.
struct HelperReply {
  enum class Kind { Response, Error };
  Kind kind = Kind::Response;
  std::string text;                  // Response: the completion, unchanged
  std::optional<std::string> error;  // Response: the generation's failure, if any
  std::string message;               // Error: why the helper could not run the request
};

// Parses a reply line. Members may come in any order; unknown members are ignored. A
// member named twice, a missing required member, a member of the wrong type, a "type"
// other than "response" and "error", or text that is not JSON is an error: the reader's
// message ("missing field `text`", "unknown variant `pong`, expected `response` or
// `error`", "expected value at line 1 column 1", ...).
std::expected<HelperReply, std::string> parse_helper_reply(std::string_view line);

// What the program makes of a reply line: the completion text on success, else
// "Generation failed: {error}", "Sidecar error: {message}" or
// "Failed to parse response: {reader's message}".
std::expected<std::string, std::string> interpret_generate_reply(std::string_view line);

// Whether a ping reply says the helper is healthy. Failure: the JSON reader's message
// when the line is not JSON, else "Unexpected ping response: {line}".
std::expected<void, std::string> check_ping_reply(std::string_view line);

// "Summary generation timed out after {} minutes. Try a shorter transcript or the smaller
// model." for a limit that is a whole number of minutes of at least one minute, with
// "{} seconds" otherwise.
std::string request_timeout_message(std::chrono::seconds limit);

}  // namespace velmora::summary_engine
