#include "audio/ffmpeg/aac_salvage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/ffmpeg/audio_container.h"

namespace velmora::audio::ffmpeg {
namespace {

// The AAC decoder for `track`, or null.
struct Decoder {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = av_frame_alloc();

  explicit Decoder(const AVCodecParameters* parameters) {
    const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!aac || !frame) return;
    codec = avcodec_alloc_context3(aac);
    if (!codec) return;
    if (avcodec_parameters_to_context(codec, parameters) < 0 || avcodec_open2(codec, aac, nullptr) < 0) {
      avcodec_free_context(&codec);
    }
  }
  ~Decoder() {
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // True when `packet` decodes without an error.
  bool takes(const AVPacket* packet) {
    if (!codec || avcodec_send_packet(codec, packet) < 0) return false;
    for (;;) {
      const int rc = avcodec_receive_frame(codec, frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      av_frame_unref(frame);
    }
  }
};

}  // namespace

SalvagedAac salvage_aac_packets(const std::filesystem::path& file) {
  SalvagedAac salvaged;
  auto container = AudioContainer::open(file, "mp4", "mov");
  if (!container) return salvaged;
  AVStream* track = container->first_audio_track();
  if (!track || track->codecpar->codec_id != AV_CODEC_ID_AAC) return salvaged;
  salvaged.indexed_packets = static_cast<std::size_t>(std::max(avformat_index_get_entries_count(track), 0));

  Decoder decoder(track->codecpar);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return salvaged;
  while (salvaged.packets.size() < salvaged.indexed_packets && av_read_frame(container->context(), packet) >= 0) {
    if (packet->stream_index != track->index) {
      av_packet_unref(packet);
      continue;
    }
    // A packet that reaches past the end of a cut file comes short and marked corrupt.
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 || packet->size <= 0) {
      av_packet_unref(packet);
      break;
    }
    salvaged.packets.emplace_back(packet->data, packet->data + packet->size);
    salvaged.decodes.push_back(decoder.takes(packet));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return salvaged;
}

}  // namespace velmora::audio::ffmpeg
