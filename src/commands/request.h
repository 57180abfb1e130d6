// One command call from a page, as a host (desktop shell or test bridge) hands it to
// the command entry, and the one answer that goes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace velmora::commands {

using Bytes = std::vector<std::uint8_t>;

// A success value already written as JSON text, for answers too large to build as a
// `Json` tree first (the bytes of an audio file). The text must be one valid JSON value.
struct JsonText {
  std::string text;
};

// The answer to one call: a success value, or an error value (always a JSON string
// holding a short text in this program). A success value may also be raw bytes, which
// hosts hand to the page as bytes (a `Uint8Array`), never as JSON text.
struct Answer {
  bool ok = false;
  std::variant<core::Json, JsonText, Bytes> value;

  static Answer success(core::Json value);
  static Answer success_text(JsonText text);
  static Answer success_bytes(Bytes bytes);
  static Answer error(std::string message);

  // The raw bytes of a bytes answer; null for every other answer.
  const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
  // The value as compact JSON text (bytes as an array of byte values: for logs and
  // tests, never for a page).
  std::string json_text() const;
  // The value as a `Json` tree (parses a `JsonText` value).
  core::Json json() const;
};

// Sends exactly one answer to the waiting page. Move-only. The first `send` wins; later
// ones are ignored. A reply destroyed without an answer sends an error naming the
// command, so that no page waits for ever. `send` may be called from any thread.
class Reply {
 public:
  using Sink = std::move_only_function<void(Answer)>;

  Reply() = default;
  Reply(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void send(Answer answer);
  void resolve(core::Json value) { send(Answer::success(std::move(value))); }
  void reject(std::string message) { send(Answer::error(std::move(message))); }
  // True while no answer has been sent.
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void abandon();
  std::string command_;
  Sink sink_;
};

// A command call. The host fills every field; the entry owns the request from then on.
struct CommandRequest {
  std::string name;                       // as sent, never trimmed or folded
  std::variant<core::Json, Bytes> payload = core::Json::object();
  std::string window;                     // label of the calling window
  std::optional<std::string> page_url;    // the calling page's current address; empty when unknown
  Reply reply;
};

// The error both hosts answer for a call whose arguments nest deeper than
// `core::kJsonMaxDepth` levels (the arguments object itself is level 1): "The command's
// arguments are nested too deeply (more than 128 levels)". Such a call never reaches
// the command entry, so no handler is handed a value that the program could not read
// back once written.
std::string arguments_too_deep_text();

// The calling window, for handlers that need to reach it.
struct CallingWindow {
  std::string label;
};

}  // namespace velmora::commands
