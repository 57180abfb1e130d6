/*
 * Cuts fixed-size windows from the sample queues, into buffers reserved once at construction.
 */
#include "audio/pipeline/ring_mixer.h"

namespace velmora::audio {

RingMixer::RingMixer(bool mic, bool system) : mic_available(mic), system_available(system) {
  mic_window.reserve(kWindowSize);
  system_window.reserve(kWindowSize);
}

void RingMixer::take_window(SampleQueue& queue, std::vector<float>& window, std::size_t window_size) {
  window.clear();
  queue.pop_front_into(window_size, window);
  // With 1,000 samples queued and a window of 2,400, the last 1,400 become silence.
  window.resize(window_size, 0.0f);
}

}  // namespace velmora::audio
