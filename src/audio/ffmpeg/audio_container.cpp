/*
 * Opens audio files for libavformat through a descriptor and works out the length their tracks
 * state. open() checks the descriptor, read_header() wires it into a custom I/O context and lets
 * libav probe it, and State owns the descriptor and both contexts. stated_frame_count() may go
 * through start_from_packets(), which runs read_header() again on the same file without moving
 * this container's read position. libav's messages pass through one process-wide callback, which
 * LibavLogBudget limits by per-thread state.
 */
#include "audio/ffmpeg/audio_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "core/file_io.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kAudioContainerTarget = "app_lib::audio::decoder";

// The demuxers that may read a file (libavformat's names): WAV, FLAC, MP3, raw ADTS AAC,
// MP4/M4A ("mov"), Ogg, Matroska/WebM, ASF (WMA).
constexpr const char* kFormatWhitelist = "wav,flac,mp3,aac,mov,ogg,matroska,asf";
constexpr int kIoBufferSize = 64 * 1024;

// libav's read callback; `opaque` points at State::fd. A short read is fine, but the end must be
// given as AVERROR_EOF and not as 0, and a read broken off by a signal is tried again.
int read_descriptor(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_descriptor(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // With this flag libav asks for the file's size, and the read position must not move.
  if (whence & AVSEEK_SIZE) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  // AVSEEK_FORCE is libav's own flag on top of the usual whence value; lseek would reject it.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// A demuxer that asks to open another file or address (a playlist entry, an external
// reference) is refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
  VL_WARN(kAudioContainerTarget, "Refused to open a resource referenced by the audio file: {}", url ? url : "");
  return AVERROR(EPERM);
}

// The budget of the thread's lines (`LibavLogBudget`).
struct LogBudgetState {
  bool active = false;
  std::size_t left = 0;
  std::size_t dropped = 0;
};
// One budget per thread: a message that libav writes from another thread is counted against that
// thread's budget, if it has one.
thread_local LogBudgetState log_budget;

void log_from_libav(void* context, int level, const char* format, va_list args) {
  // libav's levels grow as messages matter less, so this drops info and debug lines before they
  // can use up the budget.
  if (level > AV_LOG_WARNING) return;
  if (log_budget.active) {
    if (log_budget.left == 0) {
      ++log_budget.dropped;
      return;
    }
    --log_budget.left;
  }
  // libav keeps here whether the next piece starts a new line and needs a prefix, so it must
  // outlive the call; per thread, so that two threads' lines do not disturb each other.
  thread_local int print_prefix = 1;
  char line[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(context, level, format, copy, line, sizeof(line), &print_prefix);
  va_end(copy);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) VL_DEBUG(kAudioContainerTarget, "libav: {}", text);
}

}  // namespace

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof(text)) < 0) return "libav error " + std::to_string(code);
  return text;
}

void route_libav_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(log_from_libav); });
}

// Only the outermost budget sets the state. With 20 lines outside and 5 inside, the inner one
// neither lowers the count to 5 nor resets it when it ends.
LibavLogBudget::LibavLogBudget(std::size_t lines) : outermost_(!log_budget.active) {
  if (outermost_) log_budget = LogBudgetState{true, lines, 0};
}

LibavLogBudget::~LibavLogBudget() {
  if (!outermost_) return;
  if (log_budget.dropped > 0) VL_DEBUG(kAudioContainerTarget, "libav: {} more messages not logged", log_budget.dropped);
  log_budget = LogBudgetState{};
}

struct AudioContainer::State {
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  // The format context goes first, as its demuxer may still use the I/O context while closing. The
  // custom I/O flag makes libav leave `io` to us.
  ~State() {
    if (format) avformat_close_input(&format);
    if (io) {
      // Freed through the context, since libav may have replaced the buffer first given to it;
      // avio_context_free() does not free it.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }
};

// The constructor and the defaulted members stand here because unique_ptr needs the whole of State
// to destroy it. A moved-from container has a null state_, so its accessors must not be called.
AudioContainer::AudioContainer(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioContainer::AudioContainer(AudioContainer&&) noexcept = default;
AudioContainer& AudioContainer::operator=(AudioContainer&&) noexcept = default;
AudioContainer::~AudioContainer() = default;

AVFormatContext* AudioContainer::context() const { return state_->format; }

std::optional<NamedContainer> container_named_by_extension(std::string_view lower_extension) {
  if (lower_extension == "mkv") return NamedContainer{"matroska", "Matroska"};
  // libav finds its joint "matroska,webm" demuxer under either name, so this one also passes the
  // whitelist, which lists only "matroska".
  if (lower_extension == "webm") return NamedContainer{"webm", "WebM"};
  if (lower_extension == "wma") return NamedContainer{"asf", "Windows Media (ASF)"};
  return std::nullopt;
}

std::expected<AudioContainer, ContainerError> AudioContainer::open(const std::filesystem::path& path,
                                                                   std::string_view format_hint, const char* demuxer,
                                                                   LinkPolicy links) {
  route_libav_log();
  auto state = std::make_unique<State>();
  const int no_follow = links == LinkPolicy::Refuse ? O_NOFOLLOW : 0;
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging; the check for a regular
  // file below then turns it down.
  state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | no_follow);
  if (state->fd < 0) {
    const int err = errno;
    if (no_follow != 0 && (err == ELOOP || err == EMLINK)) {
      return std::unexpected(
          ContainerError{ContainerError::Kind::Open, std::string("is a link, which is not followed")});
    }
    return std::unexpected(ContainerError{ContainerError::Kind::Open, core::os_error_text(err)});
  }
  struct stat st{};
  // Asks the descriptor and not the path, so the file checked is the one that will be read even if
  // the name is replaced meanwhile.
  if (::fstat(state->fd, &st) != 0) {
    return std::unexpected(ContainerError{ContainerError::Kind::Open, core::os_error_text(errno)});
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(ContainerError{ContainerError::Kind::Open, std::string("not a regular file")});
  }

  return read_header(std::move(state), format_hint, demuxer);
}

std::expected<AudioContainer, ContainerError> AudioContainer::read_header(std::unique_ptr<State> state,
                                                                          std::string_view format_hint,
                                                                          const char* demuxer) {
  auto probe_error = [](std::string message) {
    return std::unexpected(ContainerError{ContainerError::Kind::Probe, std::move(message)});
  };
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) return probe_error(av_error_text(AVERROR(ENOMEM)));
  // The callbacks keep the address of State::fd. State stays at one place on the heap, so the
  // address holds when the container is moved.
  state->io = avio_alloc_context(buffer, kIoBufferSize, 0, &state->fd, read_descriptor, nullptr, seek_descriptor);
  if (!state->io) {
    av_free(buffer);
    return probe_error(av_error_text(AVERROR(ENOMEM)));
  }
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return probe_error(av_error_text(AVERROR(ENOMEM)));
  format->pb = state->io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = refuse_nested_open;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
  // The name only carries the extension hint into format probing; nothing opens it.
  const std::string name = format_hint.empty() ? std::string("audio") : "audio." + std::string(format_hint);
  const AVInputFormat* forced = nullptr;
  if (demuxer) {
    forced = av_find_input_format(demuxer);
    if (!forced) {
      avformat_free_context(format);
      return probe_error(av_error_text(AVERROR_DEMUXER_NOT_FOUND));
    }
  }
  int rc = avformat_open_input(&format, name.c_str(), forced, &options);
  av_dict_free(&options);
  if (rc < 0) return probe_error(av_error_text(rc));  // `format` was freed
  // Handed over only after success: on failure avformat_open_input() has already freed the
  // context, and ~State must not free it again.
  state->format = format;
  rc = avformat_find_stream_info(format, nullptr);
  if (rc < 0) return probe_error(av_error_text(rc));
  return AudioContainer(std::move(state));
}

AVStream* AudioContainer::first_audio_track() const {
  for (unsigned i = 0; i < state_->format->nb_streams; ++i) {
    AVStream* stream = state_->format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->codec_id != AV_CODEC_ID_NONE) {
      return stream;
    }
  }
  return nullptr;
}

std::optional<std::int64_t> AudioContainer::stated_frame_count(const AVStream* track) const {
  const AVFormatContext* format = state_->format;
  const int rate = track->codecpar->sample_rate;
  if (rate <= 0 || format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
  // The figure, and the start it may count from, in seconds.
  double stated = 0.0;
  double start = 0.0;
  if (track->duration != AV_NOPTS_VALUE && track->duration > 0) {
    // A stream's times are in its own time_base, the container's below in AV_TIME_BASE units, so
    // both are turned into seconds first.
    stated = static_cast<double>(track->duration) * av_q2d(track->time_base);
    if (track->start_time != AV_NOPTS_VALUE) start = static_cast<double>(track->start_time) * av_q2d(track->time_base);
  } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    stated = static_cast<double>(format->duration) / AV_TIME_BASE;
    if (format->start_time != AV_NOPTS_VALUE) start = static_cast<double>(format->start_time) / AV_TIME_BASE;
  } else {
    return std::nullopt;
  }
  // For example, audio that starts at 90000 s with a stated end of 90060 s lasts 60 s, which is
  // 2880000 frames at 48000 Hz.
  if (states_end_time(track)) {
    // The later of the two starts wins: with libav's 0 s and 100 s from the packets, a stated 160
    // s becomes 60 s.
    if (in_ogg() && track->codecpar->codec_id == AV_CODEC_ID_FLAC) start = std::max(start, start_from_packets(track));
    // A figure short of the start is no end time: libav took the start off already.
    if (start > 0.0 && stated > start) stated -= start;
  }
  // Rounded, because a product a hair under 1024 would otherwise be cut to 1023 frames.
  return static_cast<std::int64_t>(std::llround(stated * rate));
}

bool AudioContainer::in_ogg() const { return std::string_view(state_->format->iformat->name) == "ogg"; }

bool AudioContainer::states_end_time(const AVStream* track) const {
  const std::string_view name = state_->format->iformat->name;
  // The name is compared whole, as libav registers the Matroska demuxer under both names joined by
  // a comma.
  if (name == "matroska,webm" || name == "asf") return true;
  const AVCodecID codec = track->codecpar->codec_id;
  return in_ogg() && (codec == AV_CODEC_ID_OPUS || codec == AV_CODEC_ID_FLAC);
}

double AudioContainer::start_from_packets(const AVStream* track) const {
  // A description of its own, so that the packets read here are still there for the
  // decoding of this one.
  auto state = std::make_unique<State>();
  // Opening through /proc gives a separate read position, which dup() would share, and reaches the
  // same file even if its path has since been renamed or removed.
  state->fd = ::open(("/proc/self/fd/" + std::to_string(state_->fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (state->fd < 0) return 0.0;
  auto again = read_header(std::move(state), "", state_->format->iformat->name);
  if (!again) return 0.0;
  AVFormatContext* format = again->context();
  AVPacket* packet = av_packet_alloc();
  if (!packet) return 0.0;
  constexpr int kMostPackets = 256;
  constexpr double kMostSeconds = 30.0;
  const double tick = av_q2d(track->time_base);
  double start = 0.0;
  std::int64_t before = 0;  // the durations of the packets read so far
  // Only packets of `track` count towards the two limits, and a file that ends sooner just ends
  // the loop.
  for (int read = 0; read < kMostPackets && static_cast<double>(before) * tick < kMostSeconds;) {
    if (av_read_frame(format, packet) < 0) break;
    if (packet->stream_index == track->index) {
      // Each stamped packet replaces the earlier answer, so the last one read decides. With a tick
      // of 1/48000 s, a stamp of 4808192 after 8192 ticks of packets gives 4800000 ticks, a start
      // of 100 s.
      if (packet->pts != AV_NOPTS_VALUE) start = static_cast<double>(packet->pts - before) * tick;
      // A negative duration counts as 0, so `before` never runs backwards.
      before += std::max<std::int64_t>(packet->duration, 0);
      ++read;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return start;
}

}  // namespace velmora::audio
