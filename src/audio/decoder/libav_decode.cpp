#include "audio/decoder/libav_decode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include "audio/ffmpeg/audio_container.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kLibavDecodeTarget = "app_lib::audio::decoder";

// Why a frame was not converted whole.
struct ConvertError {
  bool ends_decoding = false;  // the receiver refused (the bound, a cancel); else libav failed: the frame is dropped
  std::string text;
};

// Takes a piece of converted audio (whole frames, interleaved); an error ends the decoding.
using PieceReceiver = std::function<std::expected<void, std::string>(std::span<const float>)>;

// Turns decoded frames into interleaved floats at the track's rate and the first frame's
// channel layout, a piece at a time: each piece of a frame gives at most `piece_frames`
// frames of output, which go to the receiver before the next piece is converted,
// whatever rate the frame states. (A frame of 4,096 samples that states 1 Hz lasts
// 68 minutes: converted to 48 kHz at once, it would take 786 MB a channel.)
class FrameConverter {
 public:
  FrameConverter(int out_rate, std::size_t piece_frames) : out_rate_(out_rate), piece_frames_(piece_frames) {}
  ~FrameConverter() {
    swr_free(&swr_);
    av_channel_layout_uninit(&out_layout_);
    av_channel_layout_uninit(&in_layout_);
  }
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  bool started() const { return started_; }
  // The bytes its output buffer holds: one piece.
  std::size_t buffer_bytes() const { return piece_.capacity() * sizeof(float); }

  // Sets the output layout from the first frame. Returns its channel count.
  int start(const AVFrame& frame, int fallback_channels) {
    if (frame.ch_layout.nb_channels > 0) {
      av_channel_layout_copy(&out_layout_, &frame.ch_layout);
    } else {
      av_channel_layout_default(&out_layout_, fallback_channels);
    }
    started_ = true;
    return out_layout_.nb_channels;
  }

  // How long `frame` lasts at the rate it states (the track's when it states none).
  double seconds_of(const AVFrame& frame) const {
    return static_cast<double>(frame.nb_samples) /
           static_cast<double>(frame.sample_rate > 0 ? frame.sample_rate : out_rate_);
  }

  // Converts `frame` piece by piece into `receive`.
  std::expected<void, ConvertError> convert(const AVFrame& frame, const PieceReceiver& receive) {
    if (auto ready = ready_for(frame, receive); !ready) return ready;
    const auto format = static_cast<AVSampleFormat>(in_format_);
    const int planes = av_sample_fmt_is_planar(format) ? in_layout_.nb_channels : 1;
    const auto step = static_cast<std::size_t>(av_get_bytes_per_sample(format)) *
                      static_cast<std::size_t>(av_sample_fmt_is_planar(format) ? 1 : in_layout_.nb_channels);
    // Input for a piece of output at most; what the converter holds back of it (its
    // filter's delay) goes out with the next piece.
    const int piece_in = static_cast<int>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(piece_frames_) * in_rate_ / out_rate_, 1, std::numeric_limits<int>::max()));
    std::vector<const std::uint8_t*> in(static_cast<std::size_t>(planes));
    for (int at = 0; at < frame.nb_samples; at += piece_in) {
      for (int p = 0; p < planes; ++p) {
        in[static_cast<std::size_t>(p)] = frame.extended_data[p] + static_cast<std::size_t>(at) * step;
      }
      if (auto ran = run(in.data(), std::min(piece_in, frame.nb_samples - at), receive); !ran) {
        return std::unexpected(std::move(ran.error()));
      }
    }
    return {};
  }

  // Whatever the converter still holds (only when it changes the rate), into `receive`.
  std::expected<void, ConvertError> flush(const PieceReceiver& receive) {
    if (!swr_) return {};
    for (;;) {
      auto ran = run(nullptr, 0, receive);
      if (!ran) return std::unexpected(std::move(ran.error()));
      if (*ran == 0) return {};
    }
  }

 private:
  std::expected<void, ConvertError> ready_for(const AVFrame& frame, const PieceReceiver& receive) {
    const AVChannelLayout& in = frame.ch_layout.nb_channels > 0 ? frame.ch_layout : out_layout_;
    const int rate = frame.sample_rate > 0 ? frame.sample_rate : out_rate_;
    if (swr_ && frame.format == in_format_ && rate == in_rate_ && av_channel_layout_compare(&in, &in_layout_) == 0) {
      return {};
    }
    // What the old converter holds belongs before this frame.
    if (auto flushed = flush(receive); !flushed && flushed.error().ends_decoding) return flushed;
    swr_free(&swr_);
    av_channel_layout_uninit(&in_layout_);
    av_channel_layout_copy(&in_layout_, &in);
    in_format_ = frame.format;
    in_rate_ = rate;
    int rc = swr_alloc_set_opts2(&swr_, &out_layout_, AV_SAMPLE_FMT_FLT, out_rate_, &in_layout_,
                                 static_cast<AVSampleFormat>(in_format_), in_rate_, 0, nullptr);
    if (rc >= 0) rc = swr_init(swr_);
    if (rc < 0) {
      swr_free(&swr_);
      return std::unexpected(ConvertError{false, av_error_text(rc)});
    }
    return {};
  }

  // One call of the converter with `in_count` input frames (none: drain it), its output
  // handed on. The number of frames it gave.
  std::expected<int, ConvertError> run(const std::uint8_t** in, int in_count, const PieceReceiver& receive) {
    const auto channels = static_cast<std::size_t>(out_layout_.nb_channels);
    piece_.resize(piece_frames_ * channels);
    auto* dst = reinterpret_cast<std::uint8_t*>(piece_.data());
    const int got = swr_convert(swr_, &dst, static_cast<int>(piece_frames_), in, in_count);
    if (got < 0) return std::unexpected(ConvertError{false, av_error_text(got)});
    if (got > 0) {
      if (auto taken = receive(std::span<const float>(piece_).first(static_cast<std::size_t>(got) * channels));
          !taken) {
        return std::unexpected(ConvertError{true, std::move(taken.error())});
      }
    }
    return got;
  }

  int out_rate_;
  std::size_t piece_frames_;
  bool started_ = false;
  AVChannelLayout out_layout_{};
  AVChannelLayout in_layout_{};
  int in_format_ = -1;
  int in_rate_ = 0;
  SwrContext* swr_ = nullptr;
  std::vector<float> piece_;
};

struct CodecHandles {
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~CodecHandles() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }
};

std::expected<void, std::string> open_decoder(CodecHandles& handles, const AVStream& track) {
  const AVCodec* decoder = avcodec_find_decoder(track.codecpar->codec_id);
  if (!decoder) return std::unexpected(fmt::format("no decoder for codec {}", avcodec_get_name(track.codecpar->codec_id)));
  handles.codec = avcodec_alloc_context3(decoder);
  if (!handles.codec || !handles.packet || !handles.frame) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  int rc = avcodec_parameters_to_context(handles.codec, track.codecpar);
  if (rc >= 0) {
    handles.codec->pkt_timebase = track.time_base;
    rc = avcodec_open2(handles.codec, decoder, nullptr);
  }
  if (rc < 0) return std::unexpected(av_error_text(rc));
  return {};
}

// What the packets of the track came to: how many could not be decoded, and how long
// they and all the track's packets last, as their durations state it.
struct PacketTally {
  std::uint64_t packets = 0;
  std::uint64_t failed = 0;
  std::int64_t ticks = 0;         // of all packets, in the track's time base
  std::int64_t failed_ticks = 0;  // of those that failed
  std::string first_error;

  // Notes a packet that could not be decoded; only the first is logged as it comes.
  void fail(std::int64_t duration, const std::string& error) {
    if (failed++ == 0) {
      first_error = error;
      VL_WARN(kLibavDecodeTarget, "Error decoding packet: {}", error);
    }
    failed_ticks += std::max<std::int64_t>(duration, 0);
  }
};

// Why a decoding that succeeded read too little to be of use: its packets that could not
// be decoded last longer than all it decoded (by their number, when they state no
// duration). None when it read enough. `stated_seconds` only names the whole.
std::optional<std::string> mostly_unread(const PacketTally& tally, double time_base, double decoded_seconds,
                                         std::optional<double> stated_seconds) {
  if (tally.failed == 0) return std::nullopt;
  const double unread = static_cast<double>(tally.failed_ticks) * time_base;
  const bool by_length = unread > decoded_seconds;
  const bool by_count = tally.failed_ticks == 0 && 2 * tally.failed > tally.packets;
  if (!by_length && !by_count) return std::nullopt;
  const double whole =
      std::max({stated_seconds.value_or(0.0), static_cast<double>(tally.ticks) * time_base, decoded_seconds + unread});
  if (whole > decoded_seconds) {
    return fmt::format("Only {} of the file's {} of audio could be read: {} of its packets could not be decoded",
                       length_text(decoded_seconds), length_text(whole), tally.failed);
  }
  return fmt::format("Only {} of audio could be read: {} of the file's {} packets could not be decoded",
                     length_text(decoded_seconds), tally.failed, std::max(tally.packets, tally.failed));
}

std::expected<DecodedStreamInfo, std::string> decode_track(const std::filesystem::path& path,
                                                           std::string_view format_hint, DecodedAudioSink& sink,
                                                           const AudioProgress& progress,
                                                           const LibavDecodeOptions& options) {
  auto container = AudioContainer::open(path, format_hint, options.demuxer, options.links);
  if (!container) {
    if (container.error().kind == ContainerError::Kind::Open) {
      return std::unexpected(fmt::format("Failed to open audio file '{}': {}", path.string(), container.error().message));
    }
    return std::unexpected("Failed to probe audio format: " + container.error().message);
  }
  AVFormatContext* format = container->context();
  AVStream* track = container->first_audio_track();
  if (!track) return std::unexpected(std::string("No audio track found in file"));
  const int rate = track->codecpar->sample_rate;
  if (rate <= 0) return std::unexpected(std::string("Unknown sample rate"));
  int channels = track->codecpar->ch_layout.nb_channels > 0 ? track->codecpar->ch_layout.nb_channels : 1;
  if (options.metadata_channels) channels = *options.metadata_channels;
  VL_DEBUG(kLibavDecodeTarget, "Audio track: {}Hz, {} channels (from metadata)", rate, channels);

  CodecHandles handles;
  if (auto opened = open_decoder(handles, *track); !opened) {
    return std::unexpected("Failed to create decoder: " + opened.error());
  }

  const std::optional<std::int64_t> frames = container->stated_frame_count(track);
  std::optional<double> stated_seconds;
  if (frames) stated_seconds = static_cast<double>(*frames) / rate;
  if (stated_seconds && options.bound) {
    if (auto refused = options.bound->refuse_stated(*stated_seconds)) {
      VL_ERROR(kLibavDecodeTarget, "Refused to decode {}: {}", path.string(), *refused);
      return std::unexpected(std::move(*refused));
    }
  }
  // Past this many frames the audio is longer than the bound allows.
  const double max_frames = options.bound ? options.bound->max_seconds() * rate : -1.0;
  std::optional<double> expected;
  if (frames) expected = static_cast<double>(*frames) / rate * rate * channels;
  const bool reporting = progress && expected && *expected > 0.0;
  std::int64_t last_percent = 0;
  std::uint64_t handed_over = 0;
  const auto slice_frames = static_cast<std::size_t>(std::max(1.0, kHandOverSliceSeconds * rate));
  PacketTally tally;

  auto report = [&] {
    if (!reporting) return;
    auto percent = static_cast<std::int64_t>(static_cast<double>(handed_over) / *expected * 100.0);
    if (percent < 0) percent = 0;
    if (percent >= last_percent + 10 && percent <= 100) {
      progress(static_cast<std::uint32_t>(percent), fmt::format("Decoding audio: {}%", percent));
      last_percent = percent;
    }
  };
  auto frames_held = [&] { return handed_over / static_cast<std::uint64_t>(channels); };
  auto refuse_running = [&]() -> std::string {
    VL_ERROR(kLibavDecodeTarget, "Stopped decoding {} at {:.0f} s, before the bound of {:.0f} s: {}", path.string(),
             static_cast<double>(frames_held()) / rate, options.bound->max_seconds(), options.bound->refuse_running());
    return options.bound->refuse_running();
  };
  // Each piece of a converted frame goes to the sink at once, and only while the audio
  // stays within the bound: the stop and the bound are heard between two pieces.
  const PieceReceiver hand_over = [&](std::span<const float> piece) -> std::expected<void, std::string> {
    if (options.stop.stop_requested()) return std::unexpected(std::string("Decoding cancelled"));
    const std::uint64_t piece_frames = piece.size() / static_cast<std::size_t>(channels);
    if (max_frames >= 0.0 && static_cast<double>(frames_held() + piece_frames) > max_frames) {
      return std::unexpected(refuse_running());
    }
    sink.append(piece);
    handed_over += piece.size();
    report();
    return {};
  };
  FrameConverter converter(rate, slice_frames);
  auto note_memory = [&] {
    if (!options.memory) return;
    options.memory->conversion_peak_bytes = std::max(options.memory->conversion_peak_bytes, converter.buffer_bytes());
  };
  // The frames the packet sent last (of `duration` ticks) decodes to; an error ends
  // the decoding.
  auto receive_frames = [&](std::int64_t duration) -> std::expected<void, std::string> {
    bool failed = false;
    for (;;) {
      const int rc = avcodec_receive_frame(handles.codec, handles.frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) {
        if (!failed) tally.fail(duration, av_error_text(rc));
        failed = true;
        break;
      }
      if (!converter.started()) {
        const int actual = converter.start(*handles.frame, channels);
        if (actual != channels) {
          VL_INFO(kLibavDecodeTarget, "Channel count corrected: metadata={} actual={} (using actual)", channels, actual);
          channels = actual;
        }
        sink.start(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels));
      }
      // Measured at the rate the frame states, before any of it is converted.
      const double frame_seconds = converter.seconds_of(*handles.frame);
      if (options.bound && !options.bound->allows(static_cast<double>(frames_held()) / rate + frame_seconds)) {
        av_frame_unref(handles.frame);
        return std::unexpected(refuse_running());
      }
      auto converted = converter.convert(*handles.frame, hand_over);
      av_frame_unref(handles.frame);
      note_memory();
      if (!converted) {
        if (converted.error().ends_decoding) return std::unexpected(std::move(converted.error().text));
        if (!failed) tally.fail(duration, converted.error().text);
        failed = true;
      }
    }
    return {};
  };
  for (;;) {
    if (options.stop.stop_requested()) return std::unexpected(std::string("Decoding cancelled"));
    const int rc = av_read_frame(format, handles.packet);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      VL_WARN(kLibavDecodeTarget, "Error reading packet: {}", av_error_text(rc));
      break;
    }
    if (handles.packet->stream_index != track->index) {
      av_packet_unref(handles.packet);
      continue;
    }
    const std::int64_t duration = std::max<std::int64_t>(handles.packet->duration, 0);
    ++tally.packets;
    tally.ticks += duration;
    const int sent = avcodec_send_packet(handles.codec, handles.packet);
    av_packet_unref(handles.packet);
    if (sent < 0) {
      tally.fail(duration, av_error_text(sent));
      continue;
    }
    if (auto received = receive_frames(duration); !received) return std::unexpected(std::move(received.error()));
  }
  // The decoder may still hold frames (delayed output): drain it.
  if (avcodec_send_packet(handles.codec, nullptr) >= 0) {
    if (auto received = receive_frames(0); !received) return std::unexpected(std::move(received.error()));
  }
  if (auto flushed = converter.flush(hand_over); !flushed) {
    if (flushed.error().ends_decoding) return std::unexpected(std::move(flushed.error().text));
    VL_WARN(kLibavDecodeTarget, "Error decoding packet: {}", flushed.error().text);
  }
  note_memory();
  if (tally.failed > 1) {
    VL_WARN(kLibavDecodeTarget, "{} of {} packets could not be decoded (the first: {})", tally.failed, tally.packets,
            tally.first_error);
  }
  if (progress) progress(100, "Decoding complete");

  if (handed_over == 0) return std::unexpected(std::string("No audio samples decoded from file"));
  DecodedStreamInfo info;
  info.sample_rate = static_cast<std::uint32_t>(rate);
  info.channels = static_cast<std::uint16_t>(channels);
  info.samples = handed_over;
  info.duration_seconds =
      static_cast<double>(handed_over / static_cast<std::uint64_t>(channels)) / static_cast<double>(rate);
  if (auto unread = mostly_unread(tally, av_q2d(track->time_base), info.duration_seconds, stated_seconds)) {
    VL_ERROR(kLibavDecodeTarget, "Decoding {} read too little: {}", path.string(), *unread);
    return std::unexpected(std::move(*unread));
  }
  VL_INFO(kLibavDecodeTarget, "Decoded {} samples ({:.2f}s) at {}Hz, {} channels", handed_over, info.duration_seconds, rate,
          channels);
  return info;
}

}  // namespace

void DecodedAudioCollector::start(std::uint32_t, std::uint16_t) {}

void DecodedAudioCollector::append(std::span<const float> interleaved) { blocks_.append(interleaved); }

std::vector<float> DecodedAudioCollector::finish() { return blocks_.join(); }

std::expected<DecodedStreamInfo, std::string> decode_with_libav_into(const std::filesystem::path& path,
                                                                     std::string_view format_hint,
                                                                     DecodedAudioSink& sink,
                                                                     const AudioProgress& progress,
                                                                     const LibavDecodeOptions& options) {
  // Whatever libav has to say about one damaged file, a few lines of it.
  const LibavLogBudget log_budget;
  try {
    return decode_track(path, format_hint, sink, progress, options);
  } catch (const std::bad_alloc&) {
    // The machine gave less than the bound counted on: the bound's refusal all the same.
    const std::string refusal = (options.bound ? *options.bound : LengthBound()).refuse_memory();
    VL_ERROR(kLibavDecodeTarget, "Ran out of memory decoding {}: {}", path.string(), refusal);
    return std::unexpected(refusal);
  }
}

std::expected<DecodedAudio, std::string> decode_with_libav(const std::filesystem::path& path,
                                                           std::string_view format_hint, const AudioProgress& progress,
                                                           const LibavDecodeOptions& options) {
  DecodedAudioCollector collector;
  auto info = decode_with_libav_into(path, format_hint, collector, progress, options);
  if (!info) return std::unexpected(std::move(info.error()));
  DecodedAudio audio;
  audio.samples = collector.finish();
  audio.sample_rate = info->sample_rate;
  audio.channels = info->channels;
  audio.duration_seconds = info->duration_seconds;
  return audio;
}

}  // namespace velmora::audio
