// Commands that only `velmora-testhost --with-test-commands` adds, for tests that need
// the back end to do something on request (emit an event, take a while).
#pragma once

#include "commands/table.h"

namespace velmora::app {

// `testhost_emit_event` {event: text, payload: any JSON (optional), window: text
// (optional; all windows when absent)} emits the event and answers null.
// `testhost_sleep` {ms: unsigned 32-bit integer} answers `ms` after that many
// milliseconds (a long command).
void register_testhost_commands(commands::CommandTable& table);

}  // namespace velmora::app
