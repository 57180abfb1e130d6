// A PulseAudio record stream with its own threaded main loop (its capture thread).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/audio/audio_host.h"

namespace velmora::platform::pulse {

// Record fragment: PulseAudio's default is about two seconds, far too late for live
// processing; 10 ms matches a usual capture period.
inline constexpr unsigned kFragmentMillis = 10;

// Opens a corked record stream on `source` (a source name) with its own connection and
// capture thread. Opened with PA_STREAM_DONT_MOVE: when the source goes away the stream
// fails ("device is no longer available (Entity killed)") instead of moving silently.
std::expected<std::unique_ptr<InputStream>, std::string> open_record_stream(const std::string& source,
                                                                            const StreamConfig& config,
                                                                            DataCallback on_data,
                                                                            ErrorCallback on_error);

}  // namespace velmora::platform::pulse
