// The CPU a recording pays for its checkpoints, per second of audio: four 30 s
// checkpoints of a tone over noise through the saver (one AAC stream encoded in process,
// cut into MP4 files), next to the same audio encoded as before, one ffmpeg process a
// checkpoint (its 19 arguments, the samples on its standard input). Both count every
// thread of this process and the programs it ran; measured on every processor and on two.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/ffmpeg/locate.h"
#include "audio/saving/incremental_saver.h"
#include "bench_report.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr std::size_t kCheckpoints = 4;
constexpr double kAudioSeconds = kCheckpoints * 30.0;

double cpu_now() { return bench::process_cpu_seconds() + bench::children_cpu_seconds(); }

// CPU seconds for the saver's checkpoints of `samples` into a fresh folder.
double saver_cpu(const std::vector<float>& samples, const fs::path& folder) {
  fs::create_directories(folder / ".checkpoints");
  audio::IncrementalAudioSaver saver(folder);
  const double start = cpu_now();
  for (std::size_t i = 0; i < kCheckpoints; ++i) {
    auto from = samples.begin() + static_cast<std::ptrdiff_t>(i * audio::kSamplesPerCheckpoint);
    saver.buffer.assign(from, from + static_cast<std::ptrdiff_t>(audio::kSamplesPerCheckpoint));
    auto end = i + 1 == kCheckpoints ? audio::IncrementalAudioSaver::StreamEnd::Finish
                                     : audio::IncrementalAudioSaver::StreamEnd::Continue;
    if (!saver.save_checkpoint({}, end)) std::exit(1);
  }
  return cpu_now() - start;
}

// CPU seconds for the same checkpoints, one ffmpeg process each.
double per_checkpoint_ffmpeg_cpu(const std::vector<float>& samples, const fs::path& folder,
                                 const fs::path& program) {
  fs::create_directories(folder);
  const double start = cpu_now();
  for (std::size_t i = 0; i < kCheckpoints; ++i) {
    core::ProcessRequest request;
    request.program = program;
    request.args = {"-f",      "f32le", "-ar",  "48000", "-ac",        "1",       "-i",        "pipe:0",
                    "-c:a",    "aac",   "-b:a", "192k",  "-profile:a", "aac_low", "-movflags", "+faststart",
                    "-f",      "mp4",   (folder / audio::checkpoint_file_name(static_cast<std::uint32_t>(i))).string()};
    request.input = std::as_bytes(std::span<const float>(samples).subspan(i * audio::kSamplesPerCheckpoint,
                                                                          audio::kSamplesPerCheckpoint));
    auto run = core::run_process(request);
    if (!run || !run->status.success()) std::exit(1);
  }
  return cpu_now() - start;
}

void measure(const char* name, const std::vector<float>& samples, const fs::path& dir, const fs::path& program) {
  double ours = 1e9, reference = 1e9;
  for (int round = 0; round < 2; ++round) {
    auto at = dir / (std::string(name) + std::to_string(round));
    ours = std::min(ours, saver_cpu(samples, at / "saver"));
    reference = std::min(reference, per_checkpoint_ffmpeg_cpu(samples, at / "ffmpeg", program));
  }
  bench::report(name, ours / kAudioSeconds, "CPU s per audio s", "one ffmpeg per checkpoint",
                reference / kAudioSeconds, "CPU s per audio s");
}

}  // namespace

int main() {
  auto program = audio::ffmpeg::find_ffmpeg();
  if (!program) return 1;
  const auto samples = bench::tone_over_noise(kCheckpoints * audio::kSamplesPerCheckpoint);
  auto dir = fs::temp_directory_path() / ("velmora-bench-encode-" + std::to_string(::getpid()));
  measure("checkpoint_encode_cpu", samples, dir, *program);
  if (bench::run_on_two_cpus()) measure("checkpoint_encode_cpu_2cpus", samples, dir, *program);
  fs::remove_all(dir);
  return 0;
}
