/*
 * Fills a fixed number of packet slots in order, each from the salvaged packet of the same index
 * or the shared silent frame, then hands the finished run to the MP4 writer in one call.
 */
#include "audio/recovery/checkpoint_rebuild.h"

#include <span>

#include "audio/ffmpeg/mp4_writer.h"

namespace velmora::audio {

std::expected<double, std::string> write_rebuilt_checkpoint(const ffmpeg::SalvagedAac& salvaged,
                                                            std::size_t packet_count, bool starts_stream,
                                                            const ffmpeg::AacSilence& silence,
                                                            const std::filesystem::path& target) {
  const auto& format = silence.format;
  ffmpeg::AacPackets packets;
  // Starting below zero by the priming length puts the first sample after the priming at time 0.
  std::int64_t pts = starts_stream ? -format.priming : 0;
  std::size_t silent = 0;
  for (std::size_t i = 0; i < packet_count; ++i) {
    // The bounds test must come first, since slots past the salvaged packets have no decode flag.
    const bool kept = i < salvaged.packets.size() && salvaged.decodes[i];
    std::span<const std::uint8_t> bytes = kept ? std::span<const std::uint8_t>(salvaged.packets[i]) : silence.frame;
    // The first checkpoint's first packet is priming: it plays nothing either way.
    if (!kept && !(starts_stream && i == 0)) ++silent;
    // The offset is the byte count before this packet is appended, so this precedes the insert.
    packets.packets.push_back({packets.bytes.size(), static_cast<std::uint32_t>(bytes.size()), pts, format.frame_size});
    packets.bytes.insert(packets.bytes.end(), bytes.begin(), bytes.end());
    pts += format.frame_size;
  }
  auto part = starts_stream ? ffmpeg::StreamPart::Start : ffmpeg::StreamPart::Continuation;
  if (auto written = ffmpeg::write_aac_mp4(format, packets, part, target); !written) {
    return std::unexpected(written.error());
  }
  // Three silent packets of 1024 samples at 48000 Hz give 0.064 s.
  return static_cast<double>(silent) * format.frame_size / format.sample_rate;
}

}  // namespace velmora::audio
