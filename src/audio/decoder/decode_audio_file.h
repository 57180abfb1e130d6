// Reading a whole audio file into memory: WAV (PCM and ADPCM), FLAC, MP3, AAC (raw ADTS
// and in MP4/M4A), Ogg Vorbis, and Matroska, WebM and WMA through ffmpeg.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "audio/decoder/decoded_audio.h"
#include "audio/ffmpeg/locate.h"

namespace velmora::audio {

struct DecodeOptions {
  // How the `ffmpeg` program is found for the pre-conversion (tests point it elsewhere).
  ffmpeg::FfmpegFinder ffmpeg_finder = ffmpeg::process_ffmpeg_finder();
};

// Decodes the file at `path` into interleaved floats at the stream's own rate and
// channel count. Files whose extension (ignoring case) is mkv, webm or wma are first
// converted by `ffmpeg` to a temporary 16-bit WAV file beside them, which is removed
// again on every road out. `progress`, when given, hears the conversion (0 and 100),
// the decoding in steps of at least 10 percent when the file states its length, and
// "Decoding complete" at 100.
//
// Errors (texts shown to the user, with the cause after the colon):
// "FFmpeg not found. FFmpeg is required to decode .{ext} files. Install ...",
// "Failed to create temporary WAV file: ", "Invalid input path (non-UTF8)",
// "Failed to spawn ffmpeg process: ", "Failed to wait for ffmpeg process: ",
// "FFmpeg conversion failed with exit code: {code}. The file may be corrupted or in an
// unsupported format." (a death by signal names it: "signal 9"), "FFmpeg output file not
// found: ", "FFmpeg produced an empty output file. The input may contain no audio.",
// then those of `decode_with_libav`. Blocking and CPU-heavy: run it as blocking work.
std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           const AudioProgress& progress = {},
                                                           const DecodeOptions& options = {});

}  // namespace velmora::audio
