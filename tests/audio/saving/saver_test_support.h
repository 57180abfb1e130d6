// Helpers for the checkpoint, finalisation and recovery tests: synthetic audio, the real
// ffmpeg, and the duration of a written file as ffprobe reads it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audio/ffmpeg/locate.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace velmora::testing {

// The ffmpeg program of this machine, found through PATH.
inline std::filesystem::path real_ffmpeg() {
  auto found = audio::ffmpeg::search_ffmpeg_in_path();
  if (!found) throw std::runtime_error("ffmpeg is not installed");
  return *found;
}

inline audio::ffmpeg::FfmpegFinder real_ffmpeg_finder() { return audio::ffmpeg::fixed_finder(real_ffmpeg()); }

// A finder for the real ffmpeg whose first run is cut off by a tiny file-size limit, as a
// full disk would cut it off: it fails and leaves part of its output behind. Later runs
// are normal. The script and its marker live in `dir`.
inline audio::ffmpeg::FfmpegFinder ffmpeg_cut_short_once(const std::filesystem::path& dir) {
  auto script = dir / "ffmpeg-cut-short";
  auto marker = dir / "ffmpeg-cut-short.ran";
  write_file(script, "#!/bin/sh\nif [ ! -e '" + marker.string() + "' ]; then\n  : > '" + marker.string() +
                         "'\n  ulimit -f 8\nfi\nexec '" + real_ffmpeg().string() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  return audio::ffmpeg::fixed_finder(script);
}

// A finder for the real ffmpeg that starts each run only after `delay_seconds`, as a
// loaded machine would: the saver's windows queue up meanwhile. The script lives in `dir`.
inline audio::ffmpeg::FfmpegFinder ffmpeg_slowed(const std::filesystem::path& dir, const char* delay_seconds) {
  auto script = dir / "ffmpeg-slowed";
  write_file(script, std::string("#!/bin/sh\nsleep ") + delay_seconds + "\nexec '" + real_ffmpeg().string() +
                         "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  return audio::ffmpeg::fixed_finder(script);
}

// `count` samples of a 440 Hz tone at 48 kHz, starting at sample `offset`.
inline std::vector<float> tone(std::size_t count, std::size_t offset = 0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(offset + i) / 48'000.0));
  }
  return out;
}

// The container duration in seconds as ffprobe reports it; none when it cannot be read.
inline std::optional<double> probe_duration(const std::filesystem::path& file) {
  auto probe = real_ffmpeg().parent_path() / "ffprobe";
  auto r = run_process({probe.string(), "-v", "error", "-show_entries", "format=duration", "-of",
                        "default=nw=1:nk=1", file.string()});
  if (r.exit_status != 0) return std::nullopt;
  try {
    return std::stod(r.out);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velmora::testing
