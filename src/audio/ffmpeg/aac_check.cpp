/*
 * Compares what an AAC track in an MP4 file actually holds with what its index and header claim.
 * `check_aac_file` reads the claims first, then `first_fault` reads the packets in file order,
 * checks their timing and decodes them. A file that cannot be opened as AAC comes back as an
 * error; one that opens but breaks a claim comes back as an `AacCheck` with a fault text.
 * `stated_aac_stream` stops at the header.
 */
#include "audio/ffmpeg/aac_check.h"

#include <cstdlib>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/ffmpeg/aac_packet_decoder.h"
#include "audio/ffmpeg/audio_container.h"

namespace velmora::audio::ffmpeg {
namespace {

constexpr std::int64_t kAacFrame = 1024;  // samples an AAC-LC packet plays

// Reads and decodes every packet of `track`: the first fault found, or "".
std::string first_fault(AVFormatContext* format, AVStream* track, std::int64_t stated, std::uint64_t indexed) {
  // Timestamps are converted from the track's time base to samples so they compare directly with
  // frame lengths: at 48,000 Hz, a dts of 64 in a 1/1000 time base becomes 3,072.
  const AVRational samples{1, track->codecpar->sample_rate};
  AacPacketDecoder decoder(track->codecpar);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return "out of memory";
  std::uint64_t read = 0;
  std::int64_t first = 0, next = 0;
  bool short_seen = false;
  std::string fault;
  while (fault.empty() && av_read_frame(format, packet) >= 0) {
    // Packets of other streams are not counted, since `read` is later compared with this track's
    // index.
    if (packet->stream_index != track->index) {
      av_packet_unref(packet);
      continue;
    }
    const std::int64_t at = av_rescale_q(packet->dts, track->time_base, samples);
    const std::int64_t lasts = av_rescale_q(packet->duration, track->time_base, samples);
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 || packet->size <= 0) {
      fault = fmt::format("packet {} cannot be read", read);
    } else if (read > 0 && at != next) {
      fault = fmt::format("packet {} starts at sample {}, not {}", read, at, next);
    } else if (lasts <= 0 || lasts > kAacFrame || short_seen) {
      fault = fmt::format("packet {} lasts {} samples", short_seen ? read - 1 : read, lasts);
    } else if (!decoder.takes(packet)) {
      fault = fmt::format("packet {} does not decode", read);
    }
    if (read == 0) first = at;
    short_seen = lasts < kAacFrame;
    next = at + lasts;
    ++read;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (!fault.empty()) return fault;
  if (!decoder.takes(nullptr)) return "its last packets do not decode";
  // A read error ends the loop just as the end of the file does, so this count is what reveals
  // packets that could not be reached.
  if (read != indexed) return fmt::format("it holds {} of the {} packets its index lists", read, indexed);
  // What the packets play from the start of the file's timeline (a stream's priming lies
  // before it) against what the header states.
  const std::int64_t plays = next - std::max<std::int64_t>(first, 0);
  // One frame of difference is allowed: 48 full packets from -1024 end at 48,128, which passes
  // against a stated 48,000.
  if (std::llabs(plays - stated) > kAacFrame) {
    return fmt::format("its packets play {} samples but it states {}", plays, stated);
  }
  return "";
}

}  // namespace

std::optional<AacStreamShape> stated_aac_stream(const std::filesystem::path& file) {
  auto container = AudioContainer::open(file, "mp4", "mov", LinkPolicy::Refuse);
  if (!container) return std::nullopt;
  const AVStream* track = container->first_audio_track();
  // Refusing a rate of zero or less also keeps the cast to unsigned below from wrapping.
  if (!track || track->codecpar->codec_id != AV_CODEC_ID_AAC || track->codecpar->sample_rate <= 0) return std::nullopt;
  return AacStreamShape{static_cast<std::uint32_t>(track->codecpar->sample_rate),
                        track->codecpar->ch_layout.nb_channels};
}

std::expected<AacCheck, std::string> check_aac_file(const std::filesystem::path& file, std::uint64_t max_packets) {
  auto length = read_media_length(file);
  if (!length) return std::unexpected(length.error());
  auto container = AudioContainer::open(file, "mp4", "mov");
  if (!container) return std::unexpected(container.error().message);
  AVStream* track = container->first_audio_track();
  if (!track) return std::unexpected(std::string("no audio stream"));
  if (track->codecpar->codec_id != AV_CODEC_ID_AAC) return std::unexpected(std::string("not AAC audio"));
  auto stated = container->stated_frame_count(track);
  if (!stated) return std::unexpected(std::string("no duration"));

  AacCheck check;
  check.length = *length;
  check.channels = track->codecpar->ch_layout.nb_channels;
  // Checked before any decoding, so the limit bounds the work; a file with exactly `max_packets`
  // is still decoded.
  if (length->audio_packets > max_packets) {
    check.fault = fmt::format("its index lists {} packets, more than {}", length->audio_packets, max_packets);
    return check;
  }
  check.fault = first_fault(container->context(), track, *stated, length->audio_packets);
  return check;
}

}  // namespace velmora::audio::ffmpeg
