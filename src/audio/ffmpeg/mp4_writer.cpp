#include "audio/ffmpeg/mp4_writer.h"

#include <sys/stat.h>

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "audio/ffmpeg/audio_container.h"
#include "core/file_io.h"
#include "core/private_folder.h"
#include "core/log.h"

namespace velmora::audio::ffmpeg {
namespace {

constexpr const char* kMp4WriterTarget = "app_lib::audio::encode";

int stop_requested(void* opaque) { return static_cast<std::stop_token*>(opaque)->stop_requested() ? 1 : 0; }

// The muxer and the file it writes; closes both, and removes the file unless kept.
struct Muxer {
  AVFormatContext* format = nullptr;
  std::filesystem::path file;  // removed at the end, unless cleared

  ~Muxer() {
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    if (!file.empty()) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
  }
};

// Muxes `packets` into `temporary`. libav's error code, or 0.
int mux(const AacStreamFormat& format, const AacPackets& packets, StreamPart part,
        const std::filesystem::path& temporary, std::stop_token& stop, Muxer& muxer) {
  int rc = avformat_alloc_output_context2(&muxer.format, nullptr, "mp4", nullptr);
  if (rc < 0) return rc;
  AVFormatContext* f = muxer.format;
  // Only the file protocol, and a name that is never read as another protocol's address.
  f->url = av_strdup(("file:" + temporary.string()).c_str());
  f->protocol_whitelist = av_strdup("file");
  if (!f->url || !f->protocol_whitelist) return AVERROR(ENOMEM);
  f->interrupt_callback = AVIOInterruptCB{stop_requested, &stop};

  AVStream* stream = avformat_new_stream(f, nullptr);
  if (!stream) return AVERROR(ENOMEM);
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->profile = FF_PROFILE_AAC_LOW;
  par->sample_rate = static_cast<int>(format.sample_rate);
  par->bit_rate = format.bit_rate;
  par->frame_size = format.frame_size;
  par->initial_padding = part == StreamPart::Start ? format.priming : 0;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (rc = av_channel_layout_copy(&par->ch_layout, &mono); rc < 0) return rc;
  par->extradata = static_cast<std::uint8_t*>(av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return AVERROR(ENOMEM);
  std::copy(format.extradata.begin(), format.extradata.end(), par->extradata);
  par->extradata_size = static_cast<int>(format.extradata.size());
  stream->time_base = AVRational{1, static_cast<int>(format.sample_rate)};

  AVDictionary* io_options = nullptr;
  av_dict_set(&io_options, "protocol_whitelist", "file", 0);
  rc = avio_open2(&f->pb, f->url, AVIO_FLAG_WRITE, &f->interrupt_callback, &io_options);
  av_dict_free(&io_options);
  if (rc < 0) return rc;
  muxer.file = temporary;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  // Edit lists in samples rather than the default milliseconds: the first file skips
  // exactly the priming, and every file states its length to the sample, which is where
  // the join places the next one.
  av_dict_set(&options, "movie_timescale", std::to_string(format.sample_rate).c_str(), 0);
  rc = avformat_write_header(f, &options);
  av_dict_free(&options);
  if (rc < 0) return rc;

  // A continuation starts its own timeline at 0; the stream's start keeps its negative
  // first timestamp, from which the muxer writes the edit list that skips the priming.
  const std::int64_t base = part == StreamPart::Start ? 0 : packets.packets.front().pts;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return AVERROR(ENOMEM);
  for (const auto& p : packets.packets) {
    if (stop.stop_requested()) {
      rc = AVERROR_EXIT;
      break;
    }
    packet->data = const_cast<std::uint8_t*>(packets.data(p).data());
    packet->size = static_cast<int>(p.size);
    packet->pts = packet->dts = p.pts - base;
    packet->duration = p.duration;
    packet->stream_index = 0;
    packet->flags = AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(packet, AVRational{1, static_cast<int>(format.sample_rate)}, stream->time_base);
    rc = av_write_frame(f, packet);
    if (rc < 0) break;
  }
  av_packet_free(&packet);
  if (rc < 0) return rc;
  if (rc = av_write_trailer(f); rc < 0) return rc;
  return avio_closep(&f->pb);
}

}  // namespace

std::expected<void, std::string> write_aac_mp4(const AacStreamFormat& format, const AacPackets& packets,
                                               StreamPart part, const std::filesystem::path& path,
                                               std::stop_token stop) {
  auto failed = [&](const std::string& cause) { return std::unexpected("Failed to write " + path.string() + ": " + cause); };
  if (packets.empty()) return failed("no audio packets");
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
    return std::unexpected("Checkpoint file already exists: " + path.string());
  }
  route_libav_log();
  // libav opens the file by name: in a folder of this process's own, so that no one else
  // who can write into the meeting folder can put a link in that name's place.
  const std::filesystem::path folder_of_path = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  auto private_folder = core::PrivateFolder::create(folder_of_path, "." + path.filename().string() + ".", ".tmp");
  if (!private_folder) return failed(private_folder.error());
  const auto temporary = *private_folder / path.filename();
  Muxer muxer;
  if (int rc = mux(format, packets, part, temporary, stop, muxer); rc < 0) {
    if (stop.stop_requested()) return std::unexpected(std::string("Checkpoint encoding cancelled"));
    return failed(av_error_text(rc));
  }
  // A meeting's audio is private to the user, whatever mode libav made the file with.
  if (::chmod(temporary.c_str(), core::kPrivateFileMode) != 0) return failed(core::os_error_text(errno));
  if (auto synced = core::sync_path(temporary); !synced) return failed(synced.error());
  if (auto renamed = core::rename_without_replacing(temporary, path); !renamed) {
    if (renamed.error() == EEXIST) return std::unexpected("Checkpoint file already exists: " + path.string());
    return failed(core::os_error_text(renamed.error()));
  }
  muxer.file.clear();  // in place under its own name now
  // The file is whole and named; a folder that cannot be synced only leaves its entry's
  // durability to the file system.
  auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (auto synced = core::sync_path(folder); !synced) {
    VL_WARN(kMp4WriterTarget, "Failed to sync the folder of {}: {}", path.string(), synced.error());
  }
  return {};
}

}  // namespace velmora::audio::ffmpeg
