/*
 * Wraps one libavcodec AAC decoder and tells whether packets decode, throwing the audio away. Both
 * constructors end in open(), which leaves codec_ null on failure, and takes() answers false to a
 * null codec_. One context serves every call, so packets must come in stream order, and after a
 * null packet further ones are refused.
 */
#include "audio/ffmpeg/aac_packet_decoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "audio/ffmpeg/aac_encoder.h"

namespace velmora::audio::ffmpeg {

AacPacketDecoder::AacPacketDecoder(const AVCodecParameters* parameters) : frame_(av_frame_alloc()) { open(parameters); }

AacPacketDecoder::AacPacketDecoder(const AacStreamFormat& format) : frame_(av_frame_alloc()) {
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  if (!parameters) return;
  parameters->codec_type = AVMEDIA_TYPE_AUDIO;
  parameters->codec_id = AV_CODEC_ID_AAC;
  parameters->sample_rate = static_cast<int>(format.sample_rate);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  // The parameters own this buffer and free it with libav's allocator, so it must come from there.
  // The zeroed padding is required because decoders may read past the end of the data.
  parameters->extradata =
      static_cast<std::uint8_t*>(av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (av_channel_layout_copy(&parameters->ch_layout, &mono) == 0 && parameters->extradata) {
    std::copy(format.extradata.begin(), format.extradata.end(), parameters->extradata);
    parameters->extradata_size = static_cast<int>(format.extradata.size());
    open(parameters);
  }
  avcodec_parameters_free(&parameters);
}

void AacPacketDecoder::open(const AVCodecParameters* parameters) {
  const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!aac || !frame_) return;
  codec_ = avcodec_alloc_context3(aac);
  if (!codec_) return;
  if (avcodec_parameters_to_context(codec_, parameters) < 0 || avcodec_open2(codec_, aac, nullptr) < 0) {
    avcodec_free_context(&codec_);
  }
}

AacPacketDecoder::~AacPacketDecoder() {
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
}

bool AacPacketDecoder::takes(const AVPacket* packet) {
  if (!codec_ || avcodec_send_packet(codec_, packet) < 0) return false;
  // Draining until EAGAIN empties the decoder, so the next send is not turned away for frames
  // still waiting.
  for (;;) {
    const int rc = avcodec_receive_frame(codec_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    av_frame_unref(frame_);
  }
}

}  // namespace velmora::audio::ffmpeg
