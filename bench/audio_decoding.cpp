// Whole-file decoding and the 16 kHz conversion of an import, on 10 minutes of 48 kHz
// stereo audio:
//  - `decode_audio_file` on MP3, M4A and FLAC, next to the `ffmpeg` program decoding the
//    same file to 32-bit floats into /dev/null; the two alternate within each round,
//    wall time, best of three after a warm-up run of each;
//  - `resample_to_16k_parallel` on the decoded audio, next to one `resample_audio` pass
//    over the same mono samples (the processor count is printed: the parallel path needs
//    several to pay off).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio_processing.h"
#include "audio/capture/capture_processing.h"
#include "audio/decoder/decode_audio_file.h"
#include "audio/decoder/resample_16k.h"
#include "audio/ffmpeg/locate.h"
#include "bench_report.h"
#include "core/parallel_pool.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr int kRounds = 3;

double seconds_of(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ten minutes of 48 kHz stereo, encoded with `codec`.
void make_source(const fs::path& program, const fs::path& out, const std::vector<std::string>& codec) {
  std::vector<std::string> args = bench::two_tones_over_noise_args(600);
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back("-y");
  args.push_back(out.string());
  bench::run_or_exit(program, std::move(args));
}

audio::DecodedAudio decode_or_exit(const fs::path& file) {
  auto decoded = audio::decode_audio_file(file);
  if (!decoded) {
    std::fprintf(stderr, "decode failed: %s\n", decoded.error().c_str());
    std::exit(1);
  }
  return std::move(*decoded);
}

}  // namespace

int main() {
  auto program = audio::ffmpeg::find_ffmpeg();
  if (!program) return 1;
  const fs::path dir = fs::temp_directory_path() / ("velmora-bench-decode-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  struct Format {
    const char* figure;
    const char* file;
    std::vector<std::string> codec;
  };
  const std::vector<Format> formats = {
      {"decode_mp3", "ten.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"decode_m4a", "ten.m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"decode_flac", "ten.flac", {"-c:a", "flac"}},
  };
  audio::DecodedAudio kept;
  for (std::size_t f = 0; f < formats.size(); ++f) {
    const Format& format = formats[f];
    const fs::path file = dir / format.file;
    make_source(*program, file, format.codec);
    const std::vector<std::string> reference_args = {"-nostdin", "-v", "error", "-i", file.string(), "-f", "f32le",
                                                     "-y", "/dev/null"};
    // Warm: the file in the page cache, the libraries loaded, the memory once touched.
    // A decoder that stops early would look fast: the whole ten minutes must come out.
    const audio::DecodedAudio warm = decode_or_exit(file);
    std::printf("%s: %.3f s at %u Hz, %u channels\n", format.file, warm.duration_seconds, warm.sample_rate,
                static_cast<unsigned>(warm.channels));
    if (warm.duration_seconds < 599.0 || warm.duration_seconds > 601.0 || warm.channels != 2) {
      std::fprintf(stderr, "%s decoded to %.3f s: not the whole file\n", format.file, warm.duration_seconds);
      return 1;
    }
    bench::run_or_exit(*program, reference_args);
    double ours = std::numeric_limits<double>::max(), reference = ours;
    for (int round = 0; round < kRounds; ++round) {
      ours = std::min(ours, seconds_of([&] {
                        auto decoded = decode_or_exit(file);
                        if (f == 0 && round == kRounds - 1) kept = std::move(decoded);  // the MP3's, for below
                      }));
      reference = std::min(reference, seconds_of([&] { bench::run_or_exit(*program, reference_args); }));
    }
    bench::report(format.figure, ours, "s", "ffmpeg -i FILE -f f32le /dev/null", reference, "s");
  }

  const std::size_t processors = core::logical_processor_count();
  std::printf("logical processors: %zu\n", processors);
  const std::vector<float> mono = audio::downmix_to_mono(kept.samples, kept.channels);
  (void)audio::resample_to_16k_parallel(kept);
  double parallel = std::numeric_limits<double>::max(), one_pass = parallel;
  for (int round = 0; round < kRounds; ++round) {
    parallel = std::min(parallel, seconds_of([&] { (void)audio::resample_to_16k_parallel(kept); }));
    one_pass = std::min(one_pass, seconds_of([&] { (void)audio::resample_audio(mono, kept.sample_rate, 16'000); }));
  }
  bench::report("resample_to_16k_parallel", parallel, "s", "one resample_audio pass", one_pass, "s");

  fs::remove_all(dir);
  return 0;
}
