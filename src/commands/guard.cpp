/*
 * Decides from the page address, the window label and the command name whether a call may go on.
 * Both page_is_own_origin and window_allows must agree before guard_command_origin calls inner;
 * otherwise it answers the request itself.
 */
#include "commands/guard.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/log.h"

namespace velmora::commands {
namespace {

struct WindowRule {
  std::string_view label;
  // Sized for the longest list; a fifth command for one window means raising the 4.
  std::array<std::string_view, 4> commands;  // empty entries unused
};

constexpr std::array<WindowRule, 3> kSmallWindows = {{
    {"recorder-widget",
     {"get_recording_state", "stop_recording_and_finalize", "open_main_window", "hide_recorder_widget"}},
    {"recording-prompt", {"get_meeting_detection_status", "accept_recording_prompt", "dismiss_recording_prompt", ""}},
    {"stop-recording-prompt",
     {"get_meeting_detection_status", "confirm_stop_recording_prompt", "dismiss_stop_recording_prompt", ""}},
}};

}  // namespace

bool page_is_own_origin(const CommandRequest& request, const core::ServedOrigin& own_origin) {
  if (!request.page_url) return false;
  auto url = core::parse_url(*request.page_url);
  if (!url) return false;
  return core::is_app_origin(*url, own_origin);
}

bool window_allows(std::string_view window, std::string_view command) {
  // Any name passes here, even one without a row; the table lookup settles that later.
  if (window == "main") return true;
  for (const auto& rule : kSmallWindows) {
    if (rule.label != window) continue;
    // Without the check for an empty name, one would match the unused slots of the two prompt
    // windows.
    return !command.empty() && std::find(rule.commands.begin(), rule.commands.end(), command) != rule.commands.end();
  }
  return false;
}

bool guard_command_origin(CommandRequest& request, const core::ServedOrigin& own_origin,
                          const std::function<bool(CommandRequest&)>& inner) {
  if (page_is_own_origin(request, own_origin) && window_allows(request.window, request.name)) {
    return inner(request);
  }
  VL_WARN("app_lib::commands::guard", "Blocked command '{}' from WebView window '{}'", request.name, request.window);
  request.reply.reject(std::string(kCommandRefusedMessage));
  // True although inner did not run: the reply is already used, and false would make the caller
  // answer a second time.
  return true;
}

}  // namespace velmora::commands
