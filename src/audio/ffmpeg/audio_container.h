// An audio file opened by libavformat, read only through a descriptor that we opened.
//
// libavformat never sees the path: it reads our descriptor through a custom I/O
// context, so a file name is never taken for a protocol ("http:", "concat:", ...). Only
// the demuxers of the formats we accept may read it (WAV, FLAC, MP3, raw AAC, MP4/M4A,
// Ogg, Matroska/WebM, ASF/WMA), and a demuxer's attempts to open further files (playlists,
// references inside a container) are refused, so one file never makes us read another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
struct AVFormatContext;
struct AVStream;
}

namespace velmora::audio {

struct ContainerError {
  enum class Kind { Open, Probe };
  Kind kind = Kind::Open;
  // Open: the operating system's text, or "not a regular file"; Probe: libav's text
  std::string message;
};

// The container that a file named with one of the extensions converted through ffmpeg
// must hold, so that the content is read as what the name says and never probed into
// something else (a playlist, a concatenation script).
struct NamedContainer {
  const char* demuxer;  // libavformat's (and ffmpeg's "-f") name
  const char* name;     // for messages: "Matroska"
};

// For "mkv", "webm" and "wma" (lower case, without the dot): Matroska, WebM and ASF.
// None for any other extension.
std::optional<NamedContainer> container_named_by_extension(std::string_view lower_extension);

// Whether a link at the path itself is followed: the user's own choice of a file may be
// one; a file that the program made is never one, so a link there is someone else's.
enum class LinkPolicy { Follow, Refuse };

class AudioContainer {
 public:
  // Opens `path` and reads the container's header and stream parameters (some formats
  // give their rate only after a few packets). `format_hint` is an extension without the
  // dot (empty: none); it only weighs in when the content fits several formats. With
  // `demuxer` (a libavformat name) the content is read as that format only. Only a
  // regular file is opened (a pipe or a device would never end, or never answer);
  // opening never waits for a writer. With LinkPolicy::Refuse a link at `path` fails
  // with "is a link, which is not followed".
  static std::expected<AudioContainer, ContainerError> open(const std::filesystem::path& path,
                                                            std::string_view format_hint, const char* demuxer = nullptr,
                                                            LinkPolicy links = LinkPolicy::Follow);

  AudioContainer(AudioContainer&&) noexcept;
  AudioContainer& operator=(AudioContainer&&) noexcept;
  ~AudioContainer();

  AVFormatContext* context() const;

  // The first audio stream whose codec libav knows; null when there is none.
  AVStream* first_audio_track() const;

  // The track's length in frames when the file states it: the stream's own duration,
  // else the container's, less the time its audio starts at where the figure is the
  // time the audio ends at (Matroska, WebM, ASF, Opus and FLAC in Ogg): a minute cut from
  // a running broadcast at 25 h lasts a minute. None when neither is stated, or when
  // libav only guessed it from the bit rate (raw AAC, MP3 without a length header). Never
  // the packet count.
  std::optional<std::int64_t> stated_frame_count(const AVStream* track) const;

 private:
  struct State;
  explicit AudioContainer(std::unique_ptr<State> state);
  // Reads the header of the file that `state` holds open.
  static std::expected<AudioContainer, ContainerError> read_header(std::unique_ptr<State> state,
                                                                   std::string_view format_hint, const char* demuxer);
  bool in_ogg() const;
  // Whether the duration libav gives for `track` is the time its audio ends at.
  bool states_end_time(const AVStream* track) const;
  // When the audio of `track` starts, as its first packets (up to 30 s of them) show it:
  // the time stamp of the last of them less the durations of those before it. (libav
  // stamps the packets on the first page of FLAC in Ogg from 0, whatever the page says;
  // the later ones are right.) 0 when they show nothing.
  double start_from_packets(const AVStream* track) const;
  std::unique_ptr<State> state_;
};

// libav's text for an error code ("Invalid data found when processing input").
std::string av_error_text(int code);

// Sends libav's own warnings and errors to our log (debug level) instead of standard
// error. Idempotent; called by `AudioContainer::open`.
void route_libav_log();

// While it lives, what libav logs on this thread goes to our log for its first `lines`
// lines only; the rest are counted and told in one line when it ends (a damaged file
// can make libav complain about every one of its hundred thousand packets). Budgets
// made on the same thread while one lives change nothing. Not movable.
class LibavLogBudget {
 public:
  explicit LibavLogBudget(std::size_t lines = 20);
  ~LibavLogBudget();
  LibavLogBudget(const LibavLogBudget&) = delete;
  LibavLogBudget& operator=(const LibavLogBudget&) = delete;

 private:
  bool outermost_;
};

}  // namespace velmora::audio
