#pragma once

#include <mutex>

namespace velmora::background_recorder {

// Managed state of meeting detection and background recording. Its fields come with
// the meeting-detection work; each will sit behind its own lock.
struct BackgroundRecorderState {
  std::mutex mutex;
};

}  // namespace velmora::background_recorder
