// What can still be had of an AAC checkpoint file that is damaged: cut short by a crash
// or a full disk, or overwritten in part. Read in process (libavformat's MP4 demuxer and
// libavcodec's AAC decoder, through `AudioContainer`), never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmora::audio::ffmpeg {

struct SalvagedAac {
  // The packets the file's index lists (what it held when whole); 0 when the file cannot
  // be opened as MP4 with an AAC track.
  std::size_t indexed_packets = 0;
  // The packets read whole, in stream order from the file's first, as long as they could
  // be read; a packet that is cut short or cannot be read ends them.
  std::vector<std::vector<std::uint8_t>> packets;
  // For each of `packets`: whether the AAC decoder takes it without an error.
  std::vector<bool> decodes;
};

// Never fails: a file that cannot be read at all gives no packets. Blocking; safe from
// several threads.
SalvagedAac salvage_aac_packets(const std::filesystem::path& file);

}  // namespace velmora::audio::ffmpeg
