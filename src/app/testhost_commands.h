// Commands that only `velmora-testhost --with-test-commands` adds, for tests that need
// the back end to do something on request (emit an event, take a while).
#pragma once

#include "commands/table.h"

namespace velmora::app {

// `testhost_emit_event` {event: text, payload: any JSON (optional), window: text
// (optional; all windows when absent)} emits the event and answers null.
// `testhost_sleep` {ms: unsigned 32-bit integer} answers `ms` after that many
// milliseconds (a long command).
// `testhost_open_database` {} opens (creating when missing) the database of the data
// folder and registers `AppState`, for tests of database commands that run before the
// start-up database step exists; answers null or the open error's text.
void register_testhost_commands(commands::CommandTable& table);

}  // namespace velmora::app
