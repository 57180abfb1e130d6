/*
 * Turns mono float samples, arriving in pieces of any length, into one continuous run of AAC
 * packets. `encode` gathers samples in `partial` until a frame is full, `send_partial` hands that
 * frame to the codec, and `drain` at once moves finished packets to the caller's store. `finish`
 * sends the short remainder and then the end marker, after which `encode` refuses more samples.
 * `State` lives on the heap and carries the position in the stream from call to call.
 */
#include "audio/ffmpeg/aac_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "audio/ffmpeg/audio_container.h"

namespace velmora::audio::ffmpeg {

void AacPackets::clear() {
  bytes.clear();
  packets.clear();
}

struct AacEncoder::State {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AacStreamFormat format;
  std::vector<float> partial;    // samples waiting for a whole frame
  std::int64_t next_pts = 0;     // of the next frame, in samples
  std::int64_t taken = 0;        // samples taken in all
  std::int64_t packed = 0;       // samples played by the packets out so far (priming too)
  bool finished = false;

  ~State() {
    // Each of these libav calls accepts a null pointer, so `open` can return early with a
    // half-built state.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }

  // Moves every packet the codec has ready into `out`. EOF (after the end) is no error.
  int drain(AacPackets& out) {
    for (;;) {
      int rc = avcodec_receive_packet(codec, packet);
      // EAGAIN means the codec needs more input before it can give another packet, which is the
      // normal way out of this loop.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return rc;
      AacPackets::Packet p;
      // An offset, not a pointer, because appending to `bytes` may move the storage; it is taken
      // before the insert, so it marks where this packet begins.
      p.offset = out.bytes.size();
      p.size = static_cast<std::uint32_t>(packet->size);
      p.pts = packet->pts;
      p.duration = packet->duration;
      out.bytes.insert(out.bytes.end(), packet->data, packet->data + packet->size);
      out.packets.push_back(p);
      packed += packet->duration;
      av_packet_unref(packet);
    }
  }

  // Sends what `partial` holds (a whole frame, or the short last one) to the codec.
  int send_partial(AacPackets& out) {
    // The codec may still hold a reference to the buffer of the last frame; this gives the frame a
    // buffer of its own before the samples are overwritten.
    int rc = av_frame_make_writable(frame);
    if (rc < 0) return rc;
    frame->nb_samples = static_cast<int>(partial.size());
    std::memcpy(frame->data[0], partial.data(), partial.size() * sizeof(float));
    // Input timestamps count samples from 0, so with 1,024-sample frames they run 0, 1024, 2048.
    frame->pts = next_pts;
    next_pts += frame->nb_samples;
    partial.clear();
    rc = avcodec_send_frame(codec, frame);
    if (rc < 0) return rc;
    return drain(out);
  }
};

AacEncoder::AacEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move operations and destructor are defined here because `State` is incomplete in the header.
// A moved-from encoder has no state and may only be assigned to or destroyed.
AacEncoder::AacEncoder(AacEncoder&&) noexcept = default;
AacEncoder& AacEncoder::operator=(AacEncoder&&) noexcept = default;
AacEncoder::~AacEncoder() = default;

std::expected<AacEncoder, std::string> AacEncoder::open(std::uint32_t sample_rate) {
  route_libav_log();
  auto failed = [](int rc) { return std::unexpected("Failed to open the AAC encoder: " + av_error_text(rc)); };
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return failed(AVERROR_ENCODER_NOT_FOUND);
  auto state = std::make_unique<State>();
  state->codec = avcodec_alloc_context3(codec);
  state->frame = av_frame_alloc();
  state->packet = av_packet_alloc();
  if (!state->codec || !state->frame || !state->packet) return failed(AVERROR(ENOMEM));

  AVCodecContext* c = state->codec;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;  // one plane: for mono the same as interleaved
  c->sample_rate = static_cast<int>(sample_rate);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  int rc = av_channel_layout_copy(&c->ch_layout, &mono);
  if (rc < 0) return failed(rc);
  c->bit_rate = kAacBitRate;
  c->profile = FF_PROFILE_AAC_LOW;
  c->time_base = AVRational{1, static_cast<int>(sample_rate)};
  // Has to be set before `avcodec_open2`, which then places the configuration in `extradata`.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the configuration goes into the container
  rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0) return failed(rc);

  AVFrame* f = state->frame;
  f->format = c->sample_fmt;
  f->sample_rate = c->sample_rate;
  // The codec sets `frame_size` when it is opened, so the frame's buffer can be sized only after
  // that.
  f->nb_samples = c->frame_size;
  rc = av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
  if (rc < 0) return failed(rc);
  rc = av_frame_get_buffer(f, 0);
  if (rc < 0) return failed(rc);

  state->format.sample_rate = sample_rate;
  state->format.frame_size = c->frame_size;
  state->format.priming = c->initial_padding;
  state->format.extradata.assign(c->extradata, c->extradata + c->extradata_size);
  state->partial.reserve(static_cast<std::size_t>(c->frame_size));
  return AacEncoder(std::move(state));
}

const AacStreamFormat& AacEncoder::format() const { return state_->format; }

AacEncoder::Taken AacEncoder::encode(std::span<const float> samples, AacPackets& out, std::stop_token stop) {
  State& s = *state_;
  Taken taken;
  if (samples.empty()) return taken;
  if (s.finished) {
    taken.error = "The audio stream has already ended";
    return taken;
  }
  const auto frame_size = static_cast<std::size_t>(s.format.frame_size);
  while (taken.samples < samples.size()) {
    if (stop.stop_requested()) {
      taken.error = "Checkpoint encoding cancelled";
      break;
    }
    // Takes what fills the current frame or what is left of the input, whichever is less. With
    // 1,000 samples waiting and 2,100 new ones, the rounds take 24, 1,024, 1,024 and 28: three
    // frames are sent and 28 samples wait.
    const std::size_t n = std::min(frame_size - s.partial.size(), samples.size() - taken.samples);
    auto from = samples.subspan(taken.samples, n);
    s.partial.insert(s.partial.end(), from.begin(), from.end());
    // Samples copied into `partial` count as taken even if a stop follows, so the caller continues
    // after them and must not pass them again.
    taken.samples += n;
    s.taken += static_cast<std::int64_t>(n);
    if (s.partial.size() < frame_size) continue;
    if (int rc = s.send_partial(out); rc < 0) {
      taken.error = "Failed to encode audio: " + av_error_text(rc);
      break;
    }
  }
  return taken;
}

std::expected<void, std::string> AacEncoder::finish(AacPackets& out) {
  State& s = *state_;
  if (s.finished) return {};
  if (!s.partial.empty()) {
    // The one place where a short frame may be sent; the codec accepts that only for the last
    // frame of a stream.
    if (int rc = s.send_partial(out); rc < 0) return std::unexpected("Failed to encode audio: " + av_error_text(rc));
  }
  // A null frame tells the codec that the input has ended, so the drain that follows also brings
  // out the packets it was holding back.
  int rc = avcodec_send_frame(s.codec, nullptr);
  if (rc == 0) rc = s.drain(out);
  if (rc < 0) return std::unexpected("Failed to encode audio: " + av_error_text(rc));
  s.finished = true;
  return {};
}

bool AacEncoder::finished() const { return state_->finished; }

std::int64_t AacEncoder::samples_in_flight() const {
  const State& s = *state_;
  if (s.finished) return 0;
  // Priming is added because `packed` includes it: with 1,500 samples taken, a priming of 1,024
  // and one 1,024-sample packet out, 1,500 are still in flight. The lower bound covers packets
  // that play more than was put in.
  return std::max<std::int64_t>(0, s.taken + s.format.priming - s.packed);
}

}  // namespace velmora::audio::ffmpeg
