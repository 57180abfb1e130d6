// What a recording pays while its checkpoints cannot be written (a full disk): ten
// minutes of a tone over noise through the saver, 30 s at a time, into a checkpoints
// folder that cannot take files. The memory the saver then holds per minute of audio
// (the allocator's bytes in use, the encoded packets it keeps), against the same minute
// as the mono samples it came as; and the CPU of those failing checkpoints per second of
// audio against the same checkpoints written. CPU counts every thread, on every
// processor and on two.
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/saving/incremental_saver.h"
#include "bench_report.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr std::size_t kHeldCheckpoints = 20;  // 10 minutes
constexpr double kHeldSeconds = kHeldCheckpoints * 30.0;
constexpr double kHeldMinutes = kHeldSeconds / 60.0;

// Bytes allocated: from the arenas and in blocks of their own (large ones are mapped).
std::size_t bytes_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Run {
  double cpu_seconds = 0.0;
  double held_bytes = 0.0;  // what the saver holds beyond its one checkpoint's buffer
};

// The checkpoints of `samples` through a saver for `folder`; their files are written
// only when `folder` has a ".checkpoints" folder.
Run run_checkpoints(const std::vector<float>& samples, const fs::path& folder) {
  audio::IncrementalAudioSaver saver(folder);
  const std::size_t before = bytes_in_use();
  const double start = bench::process_cpu_seconds();
  for (std::size_t i = 0; i < kHeldCheckpoints; ++i) {
    auto from = samples.begin() + static_cast<std::ptrdiff_t>(i * audio::kSamplesPerCheckpoint);
    saver.buffer.assign(from, from + static_cast<std::ptrdiff_t>(audio::kSamplesPerCheckpoint));
    (void)saver.save_checkpoint();
  }
  Run run;
  run.cpu_seconds = bench::process_cpu_seconds() - start;
  run.held_bytes = static_cast<double>(bytes_in_use()) - static_cast<double>(before);
  return run;
}

void measure(const char* suffix, const std::vector<float>& samples, const fs::path& dir) {
  Run failing{1e9, 0.0}, writing{1e9, 0.0};
  for (int round = 0; round < 2; ++round) {
    auto at = dir / std::to_string(round);
    fs::create_directories(at / "full");  // no ".checkpoints": every file fails
    auto failed = run_checkpoints(samples, at / "full");
    if (failed.cpu_seconds < failing.cpu_seconds) failing = failed;
    fs::create_directories(at / "room" / ".checkpoints");
    auto written = run_checkpoints(samples, at / "room");
    writing.cpu_seconds = std::min(writing.cpu_seconds, written.cpu_seconds);
  }
  const std::string name(suffix);
  if (name.empty()) {
    const double samples_per_minute = 60.0 * 48'000.0 * sizeof(float);
    bench::report("held_checkpoints_memory", failing.held_bytes / kHeldMinutes / 1024.0, "kB per held minute",
                  "the minute's mono samples", samples_per_minute / 1024.0, "kB");
  }
  bench::report("held_checkpoints_cpu" + name, failing.cpu_seconds / kHeldSeconds, "CPU s per audio s",
                "the same checkpoints written", writing.cpu_seconds / kHeldSeconds, "CPU s per audio s");
}

}  // namespace

int main() {
  const auto samples = bench::tone_over_noise(kHeldCheckpoints * audio::kSamplesPerCheckpoint);
  auto dir = fs::temp_directory_path() / ("velmora-bench-held-" + std::to_string(::getpid()));
  measure("", samples, dir);
  if (bench::run_on_two_cpus()) measure("_2cpus", samples, dir);
  fs::remove_all(dir);
  return 0;
}
