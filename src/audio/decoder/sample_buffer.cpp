#include "audio/decoder/sample_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace velmora::audio {

void reserve_samples(std::vector<float>& samples, std::size_t count) {
  samples.reserve(count);
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(samples.data());
  const std::uintptr_t end = begin + samples.capacity() * sizeof(float);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  // Only whole huge pages inside the buffer; a refusal changes nothing.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserve_decoded_samples(std::vector<float>& samples, double values) {
  if (!(values > 0.0) || values > 4e9) return;
  reserve_samples(samples, static_cast<std::size_t>(values * 1.01) + 65'536);
}

}  // namespace velmora::audio
