// One continuous AAC-LC stream (192 kbit/s, mono), encoded in process with libavcodec's
// own "aac" encoder: the same encoder and settings as the ffmpeg program's
// "-c:a aac -b:a 192k -profile:a aac_low".
//
// A recording keeps one encoder for its whole length and cuts the packets that come out
// into its checkpoint files. Because every packet continues the one stream, the files
// join back by stream copy into exactly the samples that went in: the encoder's priming
// (its delay of one frame, 1,024 samples) exists once, at the start of the stream, and
// its padding once, at the end.
//
// Not synchronised: one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora::audio::ffmpeg {

inline constexpr std::int64_t kAacBitRate = 192'000;

// What a container needs to hold the stream: its parameters and the decoder's
// configuration (the AudioSpecificConfig).
struct AacStreamFormat {
  std::uint32_t sample_rate = 0;
  std::int64_t bit_rate = kAacBitRate;
  int frame_size = 1024;  // samples a packet
  int priming = 0;        // samples at the start of the stream that carry no input
  std::vector<std::uint8_t> extradata;
};

// Encoded packets in stream order, their bytes kept in one store. Timestamps count
// samples of the stream (time base 1 / sample rate); the first packet of a stream starts
// at minus the priming.
struct AacPackets {
  struct Packet {
    std::size_t offset = 0;  // into `bytes`
    std::uint32_t size = 0;
    std::int64_t pts = 0;
    std::int64_t duration = 0;  // samples it plays; short only for the stream's last packet
  };
  std::vector<std::uint8_t> bytes;
  std::vector<Packet> packets;

  bool empty() const { return packets.empty(); }
  std::span<const std::uint8_t> data(const Packet& packet) const { return {bytes.data() + packet.offset, packet.size}; }
  // Forgets every packet; the storage stays for the next ones.
  void clear();
};

class AacEncoder {
 public:
  // An encoder for mono samples at `sample_rate`. Error: libav's text, after
  // "Failed to open the AAC encoder: ".
  static std::expected<AacEncoder, std::string> open(std::uint32_t sample_rate);

  AacEncoder(AacEncoder&&) noexcept;
  AacEncoder& operator=(AacEncoder&&) noexcept;
  ~AacEncoder();

  const AacStreamFormat& format() const;

  // Continues the stream with `samples`. Whole frames go to the codec; the rest waits for
  // the next call (or `finish`). The packets that come out are appended to `out`.
  // Returns how many of `samples` were taken: all of them, unless `stop` fired (checked
  // between frames) or the codec failed, when the error says so and the samples not
  // taken are for the caller to keep ("Checkpoint encoding cancelled", or libav's text
  // after "Failed to encode audio: "). Fails with "The audio stream has already ended"
  // after `finish`.
  struct Taken {
    std::size_t samples = 0;
    std::string error;  // empty: no failure
  };
  Taken encode(std::span<const float> samples, AacPackets& out, std::stop_token stop = {});

  // Ends the stream: the samples still waiting and the codec's delay come out as the last
  // packets, appended to `out`. Later calls do nothing.
  std::expected<void, std::string> finish(AacPackets& out);
  bool finished() const;

  // Samples taken that are in no packet yet (waiting for a whole frame, or in the codec's
  // delay).
  std::int64_t samples_in_flight() const;

 private:
  struct State;
  explicit AacEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmora::audio::ffmpeg
