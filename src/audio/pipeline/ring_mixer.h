// The pipeline's two sample queues (microphone, system audio) and the window buffers
// into which each 50 ms window is taken before mixing. One owner, not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/pipeline/sample_queue.h"

namespace velmora::audio {

struct RingMixer {
  static constexpr std::size_t kWindowSize = 2'400;  // 50 ms at 48 kHz
  static constexpr std::size_t kMaxQueue = 19'200;   // 400 ms at 48 kHz

  RingMixer(bool mic_available, bool system_available);

  // Empties `window`, moves up to `window_size` samples from the front of `queue` into
  // it and completes it with zeros to exactly `window_size` samples. The window keeps
  // its storage.
  static void take_window(SampleQueue& queue, std::vector<float>& window, std::size_t window_size);

  SampleQueue mic_queue{kMaxQueue};
  SampleQueue system_queue{kMaxQueue};
  std::vector<float> mic_window;
  std::vector<float> system_window;
  std::size_t window_size = kWindowSize;
  std::size_t max_queue = kMaxQueue;
  std::uint64_t status_counter = 0;
  std::uint64_t mic_dropped = 0;
  std::uint64_t system_dropped = 0;
  std::uint64_t windows_mixed = 0;
  // Whether each source takes part in the mixing: configured at the start, cleared when
  // its stream ends, set again when a new stream of it starts or delivers.
  bool mic_available = true;
  bool system_available = true;
};

}  // namespace velmora::audio
