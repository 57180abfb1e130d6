/*
 * Feeds five frames of zeros to a fresh encoder and keeps the packet at index 3, with the
 * encoder's delay worked out from the number of packets that came out.
 */
#include "audio/ffmpeg/aac_silence.h"

namespace velmora::audio::ffmpeg {

std::expected<AacSilence, std::string> aac_silence(std::uint32_t sample_rate) {
  auto encoder = AacEncoder::open(sample_rate);
  if (!encoder) return std::unexpected(encoder.error());
  const auto frame_size = static_cast<std::size_t>(encoder->format().frame_size);
  // The priming packet, frames that settle, and the one taken; the end comes after it.
  constexpr std::size_t kTaken = 3;
  std::vector<float> zeros((kTaken + 2) * frame_size, 0.0f);
  AacPackets packets;
  auto taken = encoder->encode(zeros, packets);
  if (!taken.error.empty()) return std::unexpected(taken.error);
  if (packets.packets.size() <= kTaken) return std::unexpected(std::string("The AAC encoder gave no silence frame"));
  auto bytes = packets.data(packets.packets[kTaken]);
  // Five frames went in: four packets out give a delay of 5 - 4 = 1, five give 0.
  const int delay = static_cast<int>(kTaken + 2 - packets.packets.size());
  return AacSilence{encoder->format(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()), delay};
}

}  // namespace velmora::audio::ffmpeg
