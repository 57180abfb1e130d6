// Reading a whole audio file into memory: WAV (PCM and ADPCM), FLAC, MP3, AAC (raw ADTS
// and in MP4/M4A), Ogg Vorbis, and Matroska, WebM and WMA through ffmpeg.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/decoder/decode_bound.h"
#include "audio/decoder/decoded_audio.h"
#include "audio/ffmpeg/locate.h"

namespace velmora::audio {

// The most a pre-conversion writes: the largest file a WAV header can describe.
inline constexpr std::uint64_t kMaxConversionOutputBytes = 0xFFFF'FFFFull - 0xFFFFull;

// How long a pre-conversion of a file of `input_bytes` may run: ten minutes, and two
// seconds more for every MiB of input.
std::chrono::milliseconds default_conversion_time_limit(std::uint64_t input_bytes);

struct DecodeOptions {
  // How the `ffmpeg` program is found for the pre-conversion (tests point it elsewhere).
  ffmpeg::FfmpegFinder ffmpeg_finder = ffmpeg::process_ffmpeg_finder();
  // Stops the decoding within two seconds of audio ("Decoding cancelled", heard between
  // two packets and between the slices of one) and a running pre-conversion (its ffmpeg
  // is asked to end and killed when it does not: "FFmpeg conversion cancelled").
  std::stop_token stop = {};
  // The longest a pre-conversion may run (none: `default_conversion_time_limit`) and the
  // largest WAV file it may write (the bound's length at the source's rate and channel
  // count when that is less).
  std::optional<std::chrono::milliseconds> conversion_time_limit = std::nullopt;
  std::uint64_t conversion_output_limit = kMaxConversionOutputBytes;
  // The most audio the decoding may give (see `LengthBound`).
  DecodeLimits limits = {};
  // Filled in while decoding, when given.
  DecodeMemory* memory = nullptr;
};

// Decodes the file at `path`, a file that the program made (a link there is refused,
// "is a link, which is not followed"), into interleaved floats at the stream's own rate
// and channel count. Files whose extension (ignoring case) is mkv, webm or wma must hold
// that container (Matroska, WebM, ASF: read as nothing else) and are first converted by
// `ffmpeg`, reading only that file, to a temporary 16-bit WAV file in a private folder
// beside them, which is removed again on every road out. The audio is bounded by
// `options.limits`, measured once at the start: a file that states a longer length is
// refused before anything is decoded or converted, and one that turns out longer is
// stopped before its audio passes the bound, inside a packet too. `progress`, when
// given, hears the conversion (0 and 100), the decoding in steps of at least 10 percent
// when the file states its length, and "Decoding complete" at 100.
//
// Errors (texts shown to the user, with the cause after the colon):
// "FFmpeg not found. FFmpeg is required to decode .{ext} files. Install ...",
// "Failed to open audio file '{path}': ", "The .{ext} file is not a {container} file: ",
// "No audio track found in file", the bound's refusals (`LengthBound`), "Failed to
// create temporary WAV file: ", "Invalid input path (non-UTF8)", "Failed to spawn ffmpeg
// process: ", "Failed to wait for ffmpeg process: ", "FFmpeg conversion cancelled",
// "FFmpeg conversion did not finish within {n} s and was stopped",
// "FFmpeg conversion failed with exit code: {code}. The file may be corrupted or in an
// unsupported format." (a death by signal names it: "signal 9"), "FFmpeg conversion
// failed: No space left on device (os error 28)" when the disk filled, "FFmpeg output
// file not found: ", "FFmpeg produced an empty output file. The input may contain no
// audio.", "FFmpeg conversion stopped: the converted audio would be larger than {size}",
// then those of `decode_with_libav`. (A conversion that could not decode most of the
// file's packets fails: ffmpeg ends with a failure past two thirds of them.) Memory
// that the machine does not give is the bound's refusal (`LengthBound::refuse_memory`),
// never an exception. Blocking and CPU-heavy: run it as blocking work.
std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           const AudioProgress& progress = {},
                                                           const DecodeOptions& options = {});

// The same decoding, handing the audio to `sink` block by block instead of keeping it.
// Same progress and errors.
std::expected<DecodedStreamInfo, std::string> decode_audio_file_into(const std::filesystem::path& path,
                                                                     DecodedAudioSink& sink,
                                                                     const AudioProgress& progress = {},
                                                                     const DecodeOptions& options = {});

// A file made ready for the speech engine in one go: 16 kHz mono samples and what the
// file held.
struct SpeechAudio {
  std::vector<float> samples;        // 16 kHz mono, repaired and clamped to [-1, 1]
  std::uint32_t source_rate = 0;      // the file's own rate
  std::uint16_t source_channels = 1;  // and channel count
  double duration_seconds = 0.0;      // of the decoded audio, as `decode_audio_file` gives it
};

// Decodes the file and converts it to 16 kHz mono while it decodes
// (`StreamingSpeechConverter`): the memory used is that of the result plus a small
// working set, whatever the file's length, rate and channel count. The samples are those
// of `resample_to_16k_parallel` over `decode_audio_file`'s result, within the rounding
// described at the converter. Same progress (the decoding's) and errors as
// `decode_audio_file`. Blocking and CPU-heavy.
std::expected<SpeechAudio, std::string> decode_audio_file_to_16k(const std::filesystem::path& path,
                                                                 const AudioProgress& progress = {},
                                                                 const DecodeOptions& options = {});

}  // namespace velmora::audio
