#include "audio/decoder/libav_decode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// Turns decoded frames into interleaved floats at the first frame's channel layout.
class FrameConverter {
 public:
  FrameConverter(std::vector<float>& out, int out_rate) : out_(out), out_rate_(out_rate) {}
  ~FrameConverter() {
    swr_free(&swr_);
    av_channel_layout_uninit(&out_layout_);
    av_channel_layout_uninit(&in_layout_);
  }
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  bool started() const { return started_; }
  int channels() const { return out_layout_.nb_channels; }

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

  // Appends `frame`; an error text when it cannot be converted (nothing appended).
  std::expected<void, std::string> append(const AVFrame& frame) {
    if (auto ready = ready_for(frame); !ready) return ready;
    const int bound = swr_get_out_samples(swr_, frame.nb_samples);
    if (bound < 0) return std::unexpected(av_error_text(bound));
    return convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples, bound);
  }

  // Whatever the converter still holds (only when it changes the rate).
  void flush() {
    if (!swr_) return;
    const int bound = swr_get_out_samples(swr_, 0);
    if (bound > 0) (void)convert(nullptr, 0, bound);
  }

 private:
  std::expected<void, std::string> ready_for(const AVFrame& frame) {
    const AVChannelLayout& in = frame.ch_layout.nb_channels > 0 ? frame.ch_layout : out_layout_;
    if (swr_ && frame.format == in_format_ && frame.sample_rate == in_rate_ &&
        av_channel_layout_compare(&in, &in_layout_) == 0) {
      return {};
    }
    swr_free(&swr_);
    av_channel_layout_uninit(&in_layout_);
    av_channel_layout_copy(&in_layout_, &in);
    in_format_ = frame.format;
    in_rate_ = frame.sample_rate > 0 ? frame.sample_rate : out_rate_;
    int rc = swr_alloc_set_opts2(&swr_, &out_layout_, AV_SAMPLE_FMT_FLT, out_rate_, &in_layout_,
                                 static_cast<AVSampleFormat>(in_format_), in_rate_, 0, nullptr);
    if (rc >= 0) rc = swr_init(swr_);
    if (rc < 0) {
      swr_free(&swr_);
      return std::unexpected(av_error_text(rc));
    }
    return {};
  }

  std::expected<void, std::string> convert(const std::uint8_t** in, int in_count, int bound) {
    const auto channels = static_cast<std::size_t>(out_layout_.nb_channels);
    const std::size_t old = out_.size();
    out_.resize(old + static_cast<std::size_t>(bound) * channels);
    auto* dst = reinterpret_cast<std::uint8_t*>(out_.data() + old);
    const int got = swr_convert(swr_, &dst, bound, in, in_count);
    if (got < 0) {
      out_.resize(old);
      return std::unexpected(av_error_text(got));
    }
    out_.resize(old + static_cast<std::size_t>(got) * channels);
    return {};
  }

  std::vector<float>& out_;
  int out_rate_;
  bool started_ = false;
  AVChannelLayout out_layout_{};
  AVChannelLayout in_layout_{};
  int in_format_ = -1;
  int in_rate_ = 0;
  SwrContext* swr_ = nullptr;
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

}  // namespace

void DecodedAudioCollector::start(std::uint32_t, std::uint16_t) {}

void DecodedAudioCollector::append(std::span<const float> interleaved) { blocks_.append(interleaved); }

std::vector<float> DecodedAudioCollector::finish() { return blocks_.join(); }

std::expected<DecodedStreamInfo, std::string> decode_with_libav_into(const std::filesystem::path& path,
                                                                     std::string_view format_hint,
                                                                     DecodedAudioSink& sink,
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
  if (frames && options.bound) {
    if (auto refused = options.bound->refuse_stated(static_cast<double>(*frames) / rate)) {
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

  auto report = [&] {
    if (!reporting) return;
    auto percent = static_cast<std::int64_t>(static_cast<double>(handed_over) / *expected * 100.0);
    if (percent < 0) percent = 0;
    if (percent >= last_percent + 10 && percent <= 100) {
      progress(static_cast<std::uint32_t>(percent), fmt::format("Decoding audio: {}%", percent));
      last_percent = percent;
    }
  };
  // One frame's worth of converted samples at a time: it goes to the sink at once, in
  // slices, and only while the audio stays within the bound. A packet can decode to
  // hours (a low-rate file in long frames), and converting it at once would hold all of
  // it and hear nothing until it is done.
  std::vector<float> block;
  FrameConverter converter(block, rate);
  auto hand_over = [&]() -> std::expected<void, std::string> {
    if (block.empty()) return {};
    const auto width = static_cast<std::size_t>(channels);
    const std::uint64_t frames_held = handed_over / width;
    if (max_frames >= 0.0 && static_cast<double>(frames_held + block.size() / width) > max_frames) {
      VL_ERROR(kLibavDecodeTarget, "Stopped decoding {} at {:.0f} s, before the bound of {:.0f} s: {}", path.string(),
               static_cast<double>(frames_held) / rate, options.bound->max_seconds(), options.bound->refuse_running());
      return std::unexpected(options.bound->refuse_running());
    }
    const std::span<const float> all(block);
    for (std::size_t at = 0; at < all.size(); at += slice_frames * width) {
      if (options.stop.stop_requested()) return std::unexpected(std::string("Decoding cancelled"));
      const std::span<const float> slice = all.subspan(at, std::min(slice_frames * width, all.size() - at));
      sink.append(slice);
      handed_over += slice.size();
      report();
    }
    block.clear();
    return {};
  };
  auto receive_frames = [&]() -> std::expected<void, std::string> {
    for (;;) {
      const int rc = avcodec_receive_frame(handles.codec, handles.frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) {
        VL_WARN(kLibavDecodeTarget, "Error decoding packet: {}", av_error_text(rc));
        return {};
      }
      if (!converter.started()) {
        const int actual = converter.start(*handles.frame, channels);
        if (actual != channels) {
          VL_INFO(kLibavDecodeTarget, "Channel count corrected: metadata={} actual={} (using actual)", channels, actual);
          channels = actual;
        }
        sink.start(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels));
      }
      if (auto appended = converter.append(*handles.frame); !appended) {
        VL_WARN(kLibavDecodeTarget, "Error decoding packet: {}", appended.error());
      }
      av_frame_unref(handles.frame);
      if (auto handed = hand_over(); !handed) return handed;
    }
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
    const int sent = avcodec_send_packet(handles.codec, handles.packet);
    av_packet_unref(handles.packet);
    if (sent < 0) {
      VL_WARN(kLibavDecodeTarget, "Error decoding packet: {}", av_error_text(sent));
      continue;
    }
    if (auto received = receive_frames(); !received) return std::unexpected(std::move(received.error()));
  }
  // The decoder may still hold frames (delayed output): drain it.
  if (avcodec_send_packet(handles.codec, nullptr) >= 0) {
    if (auto received = receive_frames(); !received) return std::unexpected(std::move(received.error()));
  }
  converter.flush();
  if (auto handed = hand_over(); !handed) return std::unexpected(std::move(handed.error()));
  if (progress) progress(100, "Decoding complete");

  if (handed_over == 0) return std::unexpected(std::string("No audio samples decoded from file"));
  DecodedStreamInfo info;
  info.sample_rate = static_cast<std::uint32_t>(rate);
  info.channels = static_cast<std::uint16_t>(channels);
  info.samples = handed_over;
  info.duration_seconds =
      static_cast<double>(handed_over / static_cast<std::uint64_t>(channels)) / static_cast<double>(rate);
  VL_INFO(kLibavDecodeTarget, "Decoded {} samples ({:.2f}s) at {}Hz, {} channels", handed_over, info.duration_seconds, rate,
          channels);
  return info;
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
