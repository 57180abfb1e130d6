// Peak memory of making an hour of 48 kHz stereo audio ready for the speech engine, as an
// import does (`decode_audio_file_to_16k`: decoded and converted to 16 kHz mono in one
// pass), next to the size of what it produces: the 16 kHz 32-bit float samples. The goal
// is a ratio of at most 1.5: the result plus a bounded working set, never the file at
// its own rate (1.4 GB for this hour).
//
// The file is one minute of two tones over pink noise, AAC in M4A, repeated sixty times
// by stream copy (encoding a whole hour would take minutes). The decoding runs in a child
// process of this program (started with "--decode FILE"), whose peak resident set the
// system reports when it ends; the child prints the number of 16 kHz samples it made.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/decoder/decode_audio_file.h"
#include "audio/ffmpeg/locate.h"
#include "bench_report.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr double kBytesPerMb = 1e6;

// The child: decode, report the sample count, end.
int decode_in_this_process(const char* file) {
  const auto t0 = std::chrono::steady_clock::now();
  auto speech = audio::decode_audio_file_to_16k(file);
  if (!speech) {
    std::fprintf(stderr, "decode failed: %s\n", speech.error().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu %.3f %.3f\n", speech->samples.size(), speech->duration_seconds, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return decode_in_this_process(argv[2]);

  auto program = audio::ffmpeg::find_ffmpeg();
  if (!program) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("velmora-bench-import-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path minute = dir / "minute.m4a";
  const fs::path hour = dir / "hour.m4a";
  std::vector<std::string> minute_args = bench::two_tones_over_noise_args(60);
  minute_args.insert(minute_args.end(), {"-c:a", "aac", "-b:a", "128k", "-y", minute.string()});
  bench::run_or_exit(*program, std::move(minute_args));
  bench::run_or_exit(*program, {"-nostdin", "-v", "error", "-stream_loop", "59", "-i", minute.string(), "-c", "copy",
                                "-y", hour.string()});

  auto run = bench::run_self_measured({"--decode", hour.string()});
  if (!run) {
    std::fprintf(stderr, "the decoding child failed: %s\n", run.error().c_str());
    return 1;
  }
  const std::string& line = run->out;
  unsigned long long samples = 0;
  double duration = 0, seconds = 0;
  if (std::sscanf(line.c_str(), "%llu %lf %lf", &samples, &duration, &seconds) != 3 || duration < 3599.0) {
    std::fprintf(stderr, "unexpected child output: %s\n", line.c_str());
    return 1;
  }
  std::printf("decoded %.1f s of 48 kHz stereo into %llu samples at 16 kHz in %.1f s\n", duration, samples, seconds);
  const double peak_mb = static_cast<double>(run->peak_rss_bytes) / kBytesPerMb;
  const double result_mb = static_cast<double>(samples) * sizeof(float) / kBytesPerMb;
  bench::report("import_decode_1h_48k_stereo_peak_memory", peak_mb, "MB", "16 kHz float result", result_mb, "MB");

  fs::remove_all(dir);
  return 0;
}
