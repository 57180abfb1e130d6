// Reading request lines from standard input on a thread of their own.
//
// Shutdown requests and the end of input are handled on that thread at once: the
// process ends with `_exit(0)` there, also while the worker is loading a model or in
// the middle of a generation (no clean-up of the library runs). Every other line goes,
// in order, to the worker as a parsed request.
#pragma once

#include <thread>

#include "core/channel.h"
#include "llama_helper/protocol.h"

namespace velmora::llama_helper {

// Starts the reader on standard input. It never returns to its caller's control: it
// ends the process. A read error ends the process with status 1.
std::jthread start_request_reader(core::Sender<Request> requests);

}  // namespace velmora::llama_helper
