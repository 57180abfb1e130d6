#include "audio/pipeline/arrival_clock.h"

#include <algorithm>

namespace velmora::audio {

void ArrivalAnchor::note(double end, double arrival, std::uint32_t rate) {
  const double origin = end - arrival * static_cast<double>(rate);
  // A later chunk puts its audio earlier than it lies: the largest origin is the truest.
  if (!origin_ || origin >= *origin_ || arrival - noted_at_ > kMemorySeconds) {
    origin_ = origin;
    noted_at_ = arrival;
  }
}

void StartEstimate::note(std::size_t samples, double arrival, std::uint32_t rate) {
  samples_ += samples;
  start_ = std::min(start_, arrival - static_cast<double>(samples_) / static_cast<double>(rate));
}

}  // namespace velmora::audio
