// The helper's side of the line protocol: one JSON request a line on standard input,
// one compact JSON reply a line on standard output.
//
// Requests: {"type":"generate", ...}, {"type":"ping"}, {"type":"shutdown"}. Replies:
// {"type":"response","text":...} (with "error" when the generation failed part way),
// {"type":"error","message":...} and {"type":"pong"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::llama_helper {

// A generate request's values; an absent or null member is nullopt (an empty list for
// "stop_tokens").
struct GenerateRequest {
  std::string prompt;
  std::optional<std::int32_t> max_tokens;
  std::optional<std::uint32_t> context_size;
  std::optional<std::string> model_path;
  std::optional<std::uint32_t> model_layers;
  std::optional<float> kv_per_1k_gb;
  std::optional<float> temperature;
  std::optional<std::int32_t> top_k;
  std::optional<float> top_p;
  std::vector<std::string> stop_tokens;
};

struct PingRequest {};
struct ShutdownRequest {};
// A line that is no request the helper can run; answered with an error reply.
struct InvalidRequest {
  std::string message;
};

using Request = std::variant<GenerateRequest, PingRequest, ShutdownRequest, InvalidRequest>;

// Reads one request line (without its line feed; a carriage return and other white
// space around the JSON are allowed). Members the helper does not know are ignored. A
// line that is not a JSON object, has no string "type" or an unknown one, or a
// generate request whose member has the wrong type or range, is an InvalidRequest
// whose message says which.
Request parse_request(std::string_view line);

// Reply lines, compact JSON without the line feed. Texts that are not valid UTF-8 are
// written with U+FFFD for each invalid sequence.
std::string pong_line();
std::string error_line(std::string_view message);
std::string response_line(std::string_view text, std::optional<std::string_view> error = std::nullopt);

}  // namespace velmora::llama_helper
