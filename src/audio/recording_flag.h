// Whether a recording is running, as one process-wide flag.
//
// Recording control sets it once a start has succeeded and clears it at the end of the
// stop; everything else only reads it (import, retranscription, the tray, the built-in
// summary engine), without pulling in the recording manager. Lock-free; safe from any
// thread.
#pragma once

#include <atomic>

namespace velmora::audio {

// True from a successful start until the stop has finalised the meeting folder.
inline std::atomic<bool> IS_RECORDING{false};

}  // namespace velmora::audio
