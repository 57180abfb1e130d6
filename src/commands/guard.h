// The per-window command guard: refuses calls from pages that are not the program's own
// and limits the small windows to the few commands their pages need.
#pragma once

#include <functional>
#include <string_view>

#include "core/app_origin.h"
#include "commands/request.h"

namespace velmora::commands {

inline constexpr std::string_view kCommandRefusedMessage = "This command is not available in this window";

// True when the calling page's address (`request.page_url`) parses and is of
// `own_origin`; false when it is absent or unreadable.
bool page_is_own_origin(const CommandRequest& request, const core::ServedOrigin& own_origin);

// The allow-list: "main" may call every command; "recorder-widget", "recording-prompt"
// and "stop-recording-prompt" their short lists; any other label nothing. Names and
// labels are compared byte for byte.
bool window_allows(std::string_view window, std::string_view command);

// Checks `request` (its page address against `own_origin`, then its window label and
// name). Allowed: hands the request to `inner` and returns `inner`'s handled flag
// (`inner` leaves the request untouched when it returns false). Refused: logs
// "Blocked command '{}' from WebView window '{}'", answers kCommandRefusedMessage and
// returns true. Reads neither the arguments nor any state; runs on the calling thread.
bool guard_command_origin(CommandRequest& request, const core::ServedOrigin& own_origin,
                          const std::function<bool(CommandRequest&)>& inner);

}  // namespace velmora::commands
