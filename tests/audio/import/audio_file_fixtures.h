// Audio files for the decoding and probing tests, made by the real ffmpeg at test time:
// a two-second stereo file whose left channel is a 440 Hz tone and whose right channel
// is a 660 Hz tone (so that swapped or mixed channels show), in any format ffmpeg writes.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/saving/saver_test_support.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace velmora::testing {

inline constexpr double kLeftTone = 440.0;
inline constexpr double kRightTone = 660.0;

// Writes `out` from the two tones at `rate` for `seconds`, with `encode` (codec and
// container options) before the output name. Fails the test when ffmpeg fails.
inline std::filesystem::path make_tone_file(const std::filesystem::path& out, const std::vector<std::string>& encode,
                                            int rate = 44'100, double seconds = 2.0) {
  const std::string tone = ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
  std::vector<std::string> argv = {real_ffmpeg().string(), "-nostdin", "-v", "error",
                                   "-f", "lavfi", "-i", "sine=frequency=440" + tone,
                                   "-f", "lavfi", "-i", "sine=frequency=660" + tone,
                                   "-filter_complex", "[0:a][1:a]amerge=inputs=2[s]", "-map", "[s]"};
  argv.insert(argv.end(), encode.begin(), encode.end());
  argv.push_back("-y");
  argv.push_back(out.string());
  auto r = run_process(argv);
  EXPECT_EQ(r.exit_status, 0) << out << ": " << r.err;
  return out;
}

// A raw AAC (ADTS) file of a 440 Hz tone, `seconds` long at 48 kHz, in which the frames
// (counted from 0) for which `spoil` says so have their payload zeroed: the decoder
// refuses those. The number of frames spoiled.
inline std::size_t aac_with_spoiled_frames(const std::filesystem::path& out, double seconds,
                                           const std::function<bool(std::size_t frame)>& spoil) {
  auto r = run_process({real_ffmpeg().string(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-c:a", "aac", "-f",
                        "adts", "-y", out.string()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::string bytes = read_file(out);
  std::size_t frames = 0;
  std::size_t spoiled = 0;
  for (std::size_t at = 0; at + 7 <= bytes.size(); ++frames) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    EXPECT_EQ(byte(0), 0xFFu) << "no ADTS frame at " << at;
    if (byte(0) != 0xFF) break;
    // The frame's length, header included: 13 bits from the fourth byte on.
    const std::size_t length = ((byte(3) & 0x03) << 11) | (byte(4) << 3) | (byte(5) >> 5);
    if (spoil(frames)) {
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 7),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + length, bytes.size())), '\0');
      ++spoiled;
    }
    at += length;
  }
  write_file(out, bytes);
  return spoiled;
}

// A shell script standing in for ffmpeg: `body` runs with the seven arguments in "$@"
// (the output path is $7). Returns the script's path.
inline std::filesystem::path ffmpeg_standin(const std::filesystem::path& dir, const std::string& name,
                                            const std::string& body) {
  auto script = dir / name;
  write_file(script, "#!/bin/sh\n" + body + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

// An ffmpeg that never ends on request, for the tests of stops and limits, named `name`
// in `dir`: it answers "-version" as the real one does; any other call shows that it has
// started (its process id in `pid_file`, written whole) and waits for good, ignoring
// SIGTERM.
inline std::filesystem::path stuck_ffmpeg(const std::filesystem::path& dir, const std::filesystem::path& pid_file,
                                          const std::string& name = "ffmpeg-stuck") {
  const std::string part = pid_file.string() + ".part";
  return ffmpeg_standin(dir, name,
                        "case \" $* \" in *\" -version \"*) exec '" + real_ffmpeg().string() + "' \"$@\";; esac\n"
                        "trap '' TERM\necho $$ > '" + part + "'\nmv '" + part + "' '" + pid_file.string() +
                            "'\nexec sleep 600");
}

// The process id that `stuck_ffmpeg` wrote (0 when there is none).
inline pid_t stuck_ffmpeg_pid(const std::filesystem::path& pid_file) {
  const std::string text = read_file(pid_file);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// Whether process `pid` has ended and been reaped (by us or, for an orphan, by init).
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The names in `dir` that start with `prefix`.
inline std::vector<std::string> names_starting_with(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace velmora::testing
