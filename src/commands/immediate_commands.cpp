/*
 * Registers the console commands, the transcription status and the audio file reader in the
 * command table. The console handlers share one platform::Console through captured pointers, which
 * keep it alive as long as the handlers exist, and ask it on each call whether it has a window.
 * All commands but read_audio_file are immediate and run on the delivering thread, so they must
 * return quickly.
 */
#include <expected>
#include <string>

#include "commands/read_audio_file.h"
#include "commands/register.h"

namespace velmora::commands {
namespace {

struct TranscriptionStatus {
  std::uint64_t chunks_in_queue = 0;
  bool is_processing = false;
  std::uint64_t last_activity_ms = 0;
};

// The keys are spelled out apart from the members, so renaming a member leaves the page's answer
// unchanged.
void to_json(core::Json& j, const TranscriptionStatus& s) {
  j = core::Json::object();
  j["chunks_in_queue"] = s.chunks_in_queue;
  j["is_processing"] = s.is_processing;
  j["last_activity_ms"] = s.last_activity_ms;
}

// Allocates only when there is no window yet; an existing one is shown again.
std::expected<std::string, std::string> show_console(platform::Console& console) {
  if (console.has_window()) {
    console.show();
    return "Console shown";
  }
  if (!console.allocate()) return std::unexpected(std::string("Failed to allocate console"));
  return "Console shown";
}

std::expected<std::string, std::string> hide_console(platform::Console& console) {
  if (!console.has_window()) return std::unexpected(std::string("No console window found"));
  console.hide();
  return "Console hidden";
}

}  // namespace

// The console must not be null, since the handlers dereference it without a check.
void register_dispatcher_commands(CommandTable& table, std::shared_ptr<platform::Console> console) {
  table.immediate("get_transcription_status", [] { return TranscriptionStatus{}; });
  table.immediate("show_console", [console] { return show_console(*console); });
  table.immediate("hide_console", [console] { return hide_console(*console); });
  table.immediate("toggle_console", [console] {
    return console->has_window() ? hide_console(*console) : show_console(*console);
  });
  // A task: a file on a slow or hung disk never holds up the delivery of other commands.
  table.task(
      "read_audio_file",
      [](core::AppHandle& app, const std::string& file_path) { return read_audio_file(app.paths, file_path); },
      app_handle(), arg<std::string>("filePath"));
}

void register_commands(CommandTable& table) { register_dispatcher_commands(table, platform::system_console()); }

}  // namespace velmora::commands
