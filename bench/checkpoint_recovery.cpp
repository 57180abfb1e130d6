// The recovery of an interrupted meeting: a 2-hour recording of 240 checkpoints of 30 s,
// each decoded to check that it plays what it states before the join, next to a plain
// `ffmpeg -f concat -c copy` of the same files (wall time, best of three); and the peak
// memory of a recovery whose checkpoints have a gap of ten hours, next to one whose gap
// is a minute (each run in a child process of its own, its own peak without the
// joiner's): the rebuilt silence alone, and the whole recovery.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/ffmpeg/locate.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "audio/recovery/recovery_parts.h"
#include "audio/saving/incremental_saver.h"
#include "audio/saving/recovery_record.h"
#include "bench_report.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr std::uint32_t kParts = 240;

// The recovery, or the end of this process.
void recover_or_exit(const fs::path& folder, const fs::path& program) {
  auto result = audio::recover_audio_from_checkpoints(folder, 48'000, audio::ffmpeg::fixed_finder(program));
  if (!result || result->status != "success") {
    std::fprintf(stderr, "recovery failed: %s\n", result ? result->message.c_str() : result.error().c_str());
    std::exit(1);
  }
}

// Child: the recovery of a folder whose checkpoints 2 ... `lost` + 1 are gone, with the
// record that says they were written; or (`rebuild_only`) only the making of its parts.
int recover_gap(std::uint32_t lost, bool rebuild_only, const fs::path& program) {
  auto folder = fs::temp_directory_path() / ("velmora-bench-gap-" + std::to_string(::getpid()));
  bench::write_tone_checkpoints(folder, lost + 2);
  audio::RecoveryRecord record;
  record.progress = audio::RecordingProgress{(lost + 3ull) * audio::kSamplesPerCheckpoint,
                                             (lost + 3ull) * audio::kSamplesPerCheckpoint, lost + 3};
  if (!audio::create_recovery_record(folder / ".checkpoints", record)) return 1;
  if (rebuild_only) {
    std::vector<audio::FoundCheckpoint> found;
    for (std::uint32_t n : {0u, 1u, lost + 2})
      found.push_back({folder / ".checkpoints" / audio::checkpoint_file_name(n)});
    audio::RecordingFacts facts;
    facts.checkpoint_count = lost + 3;
    fs::create_directories(folder / "work");
    if (!audio::recovery_parts(found, facts, folder / "work")) return 1;
  } else {
    recover_or_exit(folder, program);
  }
  fs::remove_all(folder);
  // This process's own peak, without the joiner's (a process of its own).
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

void measure_join(const char* name, const fs::path& folder, const fs::path& program) {
  const auto dir = folder / ".checkpoints";
  std::string list;
  for (std::uint32_t i = 0; i < kParts; ++i) list += "file '" + (dir / audio::checkpoint_file_name(i)).string() + "'\n";
  const auto plain_list = folder / "plain_list.txt";
  FILE* out = std::fopen(plain_list.c_str(), "w");
  std::fputs(list.c_str(), out);
  std::fclose(out);
  double ours = 1e9, plain = 1e9;
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, bench::best_wall_seconds(1, [&] { recover_or_exit(folder, program); }));
    plain =
        std::min(plain, bench::best_wall_seconds(1, [&] {
                   bench::run_or_exit(program, {"-v", "error", "-f", "concat", "-safe", "0", "-i", plain_list.string(),
                                                "-c", "copy", "-y", (folder / "plain.mp4").string()});
                 }));
  }
  bench::report(name, ours, "s", "ffmpeg -f concat -c copy", plain, "s");
}

std::size_t peak_of_gap(std::uint32_t lost, bool rebuild_only) {
  std::vector<std::string> args = {"--gap", std::to_string(lost)};
  if (rebuild_only) args.push_back("--rebuild-only");
  auto run = bench::run_self_measured(args);
  if (!run) {
    std::fprintf(stderr, "gap run failed: %s\n", run.error().c_str());
    std::exit(1);
  }
  return static_cast<std::size_t>(std::stol(run->out)) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  auto program = audio::ffmpeg::find_ffmpeg();
  if (!program) return 1;
  if (argc >= 3 && std::strcmp(argv[1], "--gap") == 0) {
    return recover_gap(static_cast<std::uint32_t>(std::stoul(argv[2])), argc == 4, *program);
  }

  auto folder = fs::temp_directory_path() / ("velmora-bench-recovery-" + std::to_string(::getpid()));
  bench::write_tone_checkpoints(folder, kParts - 1);
  const auto dir = folder / ".checkpoints";
  for (std::uint32_t i = 2; i + 1 < kParts; ++i) {
    fs::copy_file(dir / audio::checkpoint_file_name(1), dir / audio::checkpoint_file_name(i));
  }
  measure_join("checkpoint_recovery_2h", folder, *program);
  fs::remove_all(folder);

  // Ten hours of 30-s checkpoints lost, against two of them: the rebuilt parts alone, and
  // the whole recovery (whose check of the joined file reads that file's index).
  const double mb = 1024.0 * 1024.0;
  for (bool rebuild_only : {true, false}) {
    const double ten_hours = static_cast<double>(peak_of_gap(1'200, rebuild_only)) / mb;
    const double a_minute = static_cast<double>(peak_of_gap(2, rebuild_only)) / mb;
    bench::report(
        rebuild_only ? "checkpoint_recovery_10h_gap_rebuild_peak_rss" : "checkpoint_recovery_10h_gap_peak_rss",
        ten_hours, "MB", "a gap of 1 min", a_minute, "MB");
  }
  return 0;
}
