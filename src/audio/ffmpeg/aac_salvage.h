// What can still be had of an AAC checkpoint file that is damaged: cut short by a crash
// or a full disk, overwritten in part, or its timings made impossible. Its frames are
// found through its sample table alone (mp4_samples.h) and each is decoded as a frame of
// the recording's own stream; never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio/ffmpeg/aac_encoder.h"

namespace velmora::audio::ffmpeg {

struct SalvagedAac {
  // The packets its sample table lists (what it held when whole), up to the number
  // asked for; 0 when it has no sample table that can be read.
  std::size_t indexed_packets = 0;
  // The packets read whole, in stream order from the file's first, as long as they could
  // be read; a packet that is cut short ends them.
  std::vector<std::vector<std::uint8_t>> packets;
  // For each of `packets`: whether the AAC decoder, set up for `format`, takes it
  // without an error.
  std::vector<bool> decodes;
};

// Reads at most `max_packets` packets of `file` (a regular file; a link is not
// followed), decoded as packets of the stream of `format`. Never fails: a file that
// cannot be read at all gives no packets. Blocking; safe from several threads.
SalvagedAac salvage_aac_packets(const std::filesystem::path& file, const AacStreamFormat& format,
                                std::size_t max_packets);

}  // namespace velmora::audio::ffmpeg
