// The join at the stop of a 2-hour recording: 240 checkpoints of 30 s cut from one AAC
// stream, joined by the saver (each part and the result measured in process, the joined
// file synced and put in place) next to a plain `ffmpeg -f concat -c copy` of the same
// files. Wall time, best of seven, on every processor and on two.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/ffmpeg/locate.h"
#include "audio/saving/incremental_saver.h"
#include "bench_report.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr std::uint32_t kParts = 240;

// The checkpoints of a 2-hour recording in `folder`: the stream's first 30 s, its last
// 30 s, and one 30 s piece of its middle standing for each of the 238 between (the join
// copies packets; what they sound like does not matter to it).
void write_checkpoints(const fs::path& folder) {
  bench::write_tone_checkpoints(folder, kParts - 1);
  const auto dir = folder / ".checkpoints";
  for (std::uint32_t i = 2; i + 1 < kParts; ++i) {
    fs::copy_file(dir / audio::checkpoint_file_name(1), dir / audio::checkpoint_file_name(i));
  }
}

void measure(const char* name, const fs::path& folder, const fs::path& program) {
  audio::IncrementalSaverOptions options;
  options.finder = audio::ffmpeg::fixed_finder(program);
  audio::IncrementalAudioSaver saver(folder, options);
  saver.checkpoint_count = kParts;
  // The same list (the saver's), joined as before the checks. Turns alternate, so that
  // both see the same load of the machine; the best of seven of each counts.
  const auto list = folder / ".checkpoints" / "concat_list.txt";
  double ours = 1e9, plain = 1e9;
  for (int round = 0; round < 7; ++round) {
    ours = std::min(ours, bench::best_wall_seconds(1, [&] {
      if (auto merged = saver.merge_checkpoints(folder / "audio.mp4"); !merged) {
        std::fprintf(stderr, "join failed: %s\n", merged.error().c_str());
        std::exit(1);
      }
    }));
    plain = std::min(plain, bench::best_wall_seconds(1, [&] {
      bench::run_or_exit(program, {"-v", "error", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy",
                                   "-y", (folder / "plain.mp4").string()});
    }));
  }
  bench::report(name, ours, "s", "ffmpeg -f concat -c copy", plain, "s");
}

}  // namespace

int main() {
  auto program = audio::ffmpeg::find_ffmpeg();
  if (!program) return 1;
  auto folder = fs::temp_directory_path() / ("velmora-bench-join-" + std::to_string(::getpid()));
  write_checkpoints(folder);
  measure("checkpoint_join_2h", folder, *program);
  if (bench::run_on_two_cpus()) measure("checkpoint_join_2h_2cpus", folder, *program);
  fs::remove_all(folder);
  return 0;
}
