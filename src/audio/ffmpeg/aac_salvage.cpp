/*
 * Copies packets out of a damaged MP4 by their place in the sample table and tries each on a
 * single decoder. mp4_samples() gives the offsets and sizes, read_sample() fills one reused
 * packet, and the loop stores its bytes and its verdict. A sample that cannot be read whole ends
 * the loop; one that fails to decode does not.
 */
#include "audio/ffmpeg/aac_salvage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio/ffmpeg/aac_packet_decoder.h"
#include "audio/ffmpeg/audio_container.h"
#include "audio/ffmpeg/mp4_samples.h"

namespace velmora::audio::ffmpeg {
namespace {

// The bytes of `sample`, or false when the file does not hold them all.
bool read_sample(int fd, const Mp4Sample& sample, AVPacket* packet) {
  if (sample.size == 0 || av_new_packet(packet, static_cast<int>(sample.size)) < 0) return false;
  std::size_t done = 0;
  while (done < sample.size) {
    const ssize_t got = ::pread(fd, packet->data + done, sample.size - done, static_cast<off_t>(sample.offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ends inside the sample. The half-filled buffer stays in the packet and
    // is released by av_packet_free() in the caller.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

SalvagedAac salvage_aac_packets(const std::filesystem::path& file, const AacStreamFormat& format,
                                std::size_t max_packets) {
  SalvagedAac salvaged;
  route_libav_log();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return salvaged;
  struct stat st {};
  auto samples = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? mp4_samples(fd, max_packets)
                                                              : std::unexpected(std::string("not a regular file"));
  AVPacket* packet = av_packet_alloc();
  if (samples && packet) {
    salvaged.indexed_packets = samples->size();
    AacPacketDecoder decoder(format);
    for (const auto& sample : *samples) {
      const bool whole = read_sample(fd, sample, packet);
      if (!whole) break;
      salvaged.packets.emplace_back(packet->data, packet->data + packet->size);
      // Pushed for a failed decode too, so that decodes[i] keeps describing packets[i].
      salvaged.decodes.push_back(decoder.takes(packet));
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  ::close(fd);
  return salvaged;
}

}  // namespace velmora::audio::ffmpeg
