/*
 * Maps channel error codes to constant texts that callers must not free.
 */
#include "core/channel.h"

namespace velmora::core {

const char* to_string(SendError e) {
  switch (e) {
    case SendError::Closed: return "channel closed";
    case SendError::Full: return "no available capacity";
    case SendError::Cancelled: return "cancelled";
    case SendError::TimedOut: return "timed out";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled one.
  return "unknown send error";
}

const char* to_string(RecvError e) {
  switch (e) {
    case RecvError::Closed: return "channel closed";
    case RecvError::TimedOut: return "timed out";
    case RecvError::Cancelled: return "cancelled";
    case RecvError::Empty: return "channel empty";
  }
  return "unknown receive error";
}

}  // namespace velmora::core
