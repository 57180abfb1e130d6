// Decoding one file that libav reads directly into interleaved 32-bit floats: the last
// step of `decode_audio_file`, after any pre-conversion.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoder/decode_bound.h"
#include "audio/decoder/decoded_audio.h"
#include "audio/decoder/sample_buffer.h"
#include "audio/ffmpeg/audio_container.h"

namespace velmora::audio {

// Audio is handed to a sink in slices of at most this long: between two of them the
// decoding hears its stop and checks its bound, however long a packet decodes to.
inline constexpr double kHandOverSliceSeconds = 2.0;

// A sink that keeps everything: the whole file at its own rate (`SampleBlocks`).
class DecodedAudioCollector final : public DecodedAudioSink {
 public:
  void start(std::uint32_t sample_rate, std::uint16_t channels) override;
  void append(std::span<const float> interleaved) override;
  // Every sample that came, in one buffer of exactly their number. Once.
  std::vector<float> finish();

 private:
  SampleBlocks blocks_;
};

struct LibavDecodeOptions {
  // Replaces the channel count that the track's parameters state (tests of the
  // correction from the first decoded frame; libav seldom disagrees with itself).
  std::optional<std::uint16_t> metadata_channels;
  // The container the file must hold (a libavformat name), as for a name that promises
  // one; none: found from the content.
  const char* demuxer = nullptr;
  // Whether a link at the path is followed (AudioContainer::open).
  LinkPolicy links = LinkPolicy::Follow;
  // The most audio the decoding may give: a file that states more is refused before
  // decoding (`refuse_stated`), and the decoding stops with `refuse_running` before it
  // hands over audio that would pass it, a packet that alone goes past it included. None:
  // unbounded.
  std::optional<LengthBound> bound = std::nullopt;
  // Ends the decoding with "Decoding cancelled", heard between two packets and between
  // two slices of a packet's audio.
  std::stop_token stop = {};
  // Filled in while decoding, when given.
  DecodeMemory* memory = nullptr;
};

// Opens `path` (`format_hint`: its extension, or empty), decodes the first audio track
// to the end and converts every frame to interleaved floats at the track's rate and the
// first frame's channel layout. A frame lasts its samples at the rate it states itself:
// that length is held against the bound before the frame is converted, and it is
// converted in pieces of at most `kHandOverSliceSeconds` of output, the stop and the
// bound heard between two pieces, so that the memory a frame takes stays one piece
// whatever rate it states. Undecodable packets are skipped (the first logged as it
// comes, the rest counted in one line at the end); a read error ends the stream early
// with what was decoded so far. Progress goes in steps of at least 10 percent when the
// file states its length, then "Decoding complete" at 100. Errors: "Failed to open audio
// file '{path}': {cause}", "Failed to probe audio format: {}", "No audio track found in
// file", "Unknown sample rate", "Failed to create decoder: {}", the bound's refusals (a
// failed allocation among them: `LengthBound::refuse_memory`), "Decoding cancelled", "No
// audio samples decoded from file", and, when the packets that could not be decoded last
// longer than all that was decoded (by their number, when they state no duration), "Only
// {length} of the file's {length} of audio could be read: {n} of its packets could not be
// decoded" (a file cut short decodes what it holds).
// Blocking.
std::expected<DecodedAudio, std::string> decode_with_libav(const std::filesystem::path& path,
                                                           std::string_view format_hint, const AudioProgress& progress,
                                                           const LibavDecodeOptions& options = {});

// The same decoding, handing each converted frame to `sink` instead of keeping it, in
// slices of at most `kHandOverSliceSeconds` (the sink's `start` comes with the first
// frame, at its channel layout). Same errors.
std::expected<DecodedStreamInfo, std::string> decode_with_libav_into(const std::filesystem::path& path,
                                                                     std::string_view format_hint,
                                                                     DecodedAudioSink& sink,
                                                                     const AudioProgress& progress,
                                                                     const LibavDecodeOptions& options = {});

}  // namespace velmora::audio
