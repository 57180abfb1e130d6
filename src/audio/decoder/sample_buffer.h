// Room for long sample buffers. A recording of an hour holds hundreds of megabytes of
// samples, and touching fresh memory page by page can cost as much as decoding it.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::audio {

// Reserves room for `count` samples in `samples` (without writing them) and asks the
// system to back that room with huge pages where it can. A hint only: never fails.
void reserve_samples(std::vector<float>& samples, std::size_t count);

}  // namespace velmora::audio
