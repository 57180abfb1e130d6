/*
 * Builds answers and delivers each through a one-shot reply. The sink doubles as the state: while
 * it is set an answer is still owed, and sending, moving away or giving up empties it. Destroying
 * or overwriting a reply that still owes one sends an error in its place.
 */
#include "commands/request.h"

#include <fmt/format.h>

#include "core/log.h"

namespace velmora::commands {

std::string arguments_too_deep_text() {
  return fmt::format("The command's arguments are nested too deeply (more than {} levels)", core::kJsonMaxDepth);
}

Answer Answer::success(core::Json value) { return Answer{true, std::move(value)}; }

Answer Answer::success_text(JsonText text) { return Answer{true, std::move(text)}; }

Answer Answer::success_bytes(Bytes bytes) { return Answer{true, std::move(bytes)}; }

Answer Answer::error(std::string message) { return Answer{false, core::Json(std::move(message))}; }

std::string Answer::json_text() const {
  if (const auto* text = std::get_if<JsonText>(&value)) return text->text;
  // The byte vector becomes an array of numbers, so bytes 1 and 255 give [1,255].
  if (const auto* raw = bytes()) return core::dump_json(core::Json(*raw));
  return core::dump_json(std::get<core::Json>(value));
}

core::Json Answer::json() const {
  if (const auto* tree = std::get_if<core::Json>(&value)) return *tree;
  if (const auto* raw = bytes()) return core::Json(*raw);
  auto parsed = core::parse_json(std::get<JsonText>(value).text);
  return parsed ? *parsed : core::Json();
}

Reply::Reply(Reply&& other) noexcept : command_(std::move(other.command_)), sink_(std::move(other.sink_)) {
  // A moved-from function object is left in an unspecified state, so it is cleared; otherwise the
  // other reply's destructor could answer too.
  other.sink_ = nullptr;
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    abandon();
    command_ = std::move(other.command_);
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Reply::~Reply() { abandon(); }

void Reply::send(Answer answer) {
  if (!sink_) return;
  // The sink is taken out before it runs, so a send made from inside it finds nothing to call.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(answer));
}

void Reply::abandon() {
  if (!sink_) return;
  VL_ERROR("app_lib::commands", "Command '{}' ended without an answer", command_);
  send(Answer::error(fmt::format("Command {} ended without an answer", command_)));
}

}  // namespace velmora::commands
