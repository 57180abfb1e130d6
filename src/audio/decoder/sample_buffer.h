// Room for long sample buffers. A recording of an hour holds hundreds of megabytes of
// samples, and touching fresh memory page by page can cost as much as decoding it.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::audio {

// Reserves room for `count` samples in `samples` (without writing them) and asks the
// system to back that room with huge pages where it can. A hint only: never fails.
void reserve_samples(std::vector<float>& samples, std::size_t count);

// Room for about `values` samples of a decoding, with a little slack (decoders may give
// a few frames more than a file states); nothing for 0, negative or absurd sizes.
void reserve_decoded_samples(std::vector<float>& samples, double values);

}  // namespace velmora::audio
