#pragma once

#include <memory>
#include <mutex>

namespace velmora::audio {

class SystemAudioDetector;

// Managed state: the system-audio detector, present while monitoring runs.
struct SystemAudioDetectorSlot {
  std::mutex mutex;
  std::shared_ptr<SystemAudioDetector> detector;  // empty when not monitoring
};

}  // namespace velmora::audio
