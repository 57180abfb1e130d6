// One full 30 s checkpoint (1,440,000 samples) through the encoder, next to the same
// samples handed to `ffmpeg` writing to the null muxer (the encoder's own cost without
// our pipes and the MP4 file). The saver must keep well ahead of real time.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "audio/ffmpeg/encode.h"
#include "audio/ffmpeg/locate.h"
#include "audio/saving/incremental_saver.h"
#include "bench_report.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace velmora;

int main() {
  auto program = audio::ffmpeg::find_ffmpeg();
  if (!program) return 1;
  std::vector<float> samples(audio::kSamplesPerCheckpoint);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 48'000.0f);

  auto dir = fs::temp_directory_path() / ("velmora-bench-encode-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int n = 0;
  double ours = bench::best_wall_seconds(3, [&] {
    auto out = dir / audio::checkpoint_file_name(static_cast<std::uint32_t>(n++));
    if (!audio::encode_to_mp4(samples, 48'000, out, audio::ffmpeg::fixed_finder(program))) std::exit(1);
  });
  double null_muxer = bench::best_wall_seconds(3, [&] {
    core::ProcessRequest request;
    request.program = *program;
    request.args = {"-f", "f32le", "-ar", "48000", "-ac", "1", "-i", "pipe:0", "-c:a", "aac", "-b:a", "192k", "-f", "null", "-"};
    request.input = std::as_bytes(std::span<const float>(samples));
    if (!core::run_process(request)) std::exit(1);
  });
  fs::remove_all(dir);
  bench::report("checkpoint_encode_30s", ours, "s", "ffmpeg to null muxer", null_muxer, "s");
  return 0;
}
