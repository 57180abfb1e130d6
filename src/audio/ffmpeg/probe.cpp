/*
 * Opens the file as an MP4 and takes its first audio track, whose stated frame count divided by
 * the sample rate gives the seconds. The index entries are then walked to find how many bytes the
 * packets need, which is compared with the file's real size.
 */
#include "audio/ffmpeg/probe.h"

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio/ffmpeg/audio_container.h"

namespace velmora::audio::ffmpeg {

std::expected<MediaLength, std::string> read_media_length(const std::filesystem::path& file) {
  auto container = AudioContainer::open(file, "mp4");
  if (!container) return std::unexpected(container.error().message);
  AVStream* track = container->first_audio_track();
  if (!track) return std::unexpected(std::string("no audio stream"));
  auto frames = container->stated_frame_count(track);
  if (!frames) return std::unexpected(std::string("no duration"));

  MediaLength length;
  length.sample_rate = static_cast<std::uint32_t>(track->codecpar->sample_rate);
  length.seconds = static_cast<double>(*frames) / static_cast<double>(length.sample_rate);
  const int entries = avformat_index_get_entries_count(track);
  // The count is a signed int, so a negative one is raised to 0 before the unsigned cast.
  length.audio_packets = static_cast<std::uint64_t>(std::max(entries, 0));
  std::int64_t needed = 0;
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(track, i);
    // The furthest end counts, whatever the entries' order: position 1000 with size 200 needs 1200
    // bytes.
    needed = std::max<std::int64_t>(needed, entry->pos + entry->size);
  }
  const std::int64_t held = avio_size(container->context()->pb);
  // A negative size is libav's error code, so the check is then skipped.
  if (held >= 0 && needed > held) {
    return std::unexpected(fmt::format("cut short: its packets need {} bytes but it holds {}", needed, held));
  }
  return length;
}

}  // namespace velmora::audio::ffmpeg
