// libavcodec's AAC decoder, fed one packet at a time, for telling whether a file's
// packets decode (aac_check.h, aac_salvage.h).
#pragma once

extern "C" {
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
}

namespace velmora::audio::ffmpeg {

struct AacStreamFormat;

class AacPacketDecoder {
 public:
  // A decoder for the track of `parameters`, or for the stream of `format` (mono); one
  // that cannot be opened takes no packet.
  explicit AacPacketDecoder(const AVCodecParameters* parameters);
  explicit AacPacketDecoder(const AacStreamFormat& format);
  ~AacPacketDecoder();
  AacPacketDecoder(const AacPacketDecoder&) = delete;
  AacPacketDecoder& operator=(const AacPacketDecoder&) = delete;

  // True when `packet` (null: the end of the stream) decodes without an error.
  bool takes(const AVPacket* packet);

 private:
  void open(const AVCodecParameters* parameters);
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace velmora::audio::ffmpeg
