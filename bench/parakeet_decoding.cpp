// Greedy decoding of 60 s of encoder frames with the engine's own code, next to a bare
// loop that drives the same decoder-joint session with nothing but the runtime calls
// (same inputs, same choices of token and duration, no checks, no logging). Goal: the
// engine within 1.05x of the bare loop. A second line gives the decoder-joint runs a
// second of audio against the encoder frames a second (the durations skip frames).
//
// Then a whole transcription of the 60 s as the engine loads the model for a whole file:
// its wall time against the audio's length, and the CPU time of the whole process (every
// thread) against the same transcription in the bare loop over sessions of one thread
// without spinning. The same two figures follow with the process limited to two CPUs
// (the program runs itself again so limited from its start). Goals: wall time within
// 1.1x of what it was before the sessions rested when idle; on two CPUs under real time.
//
// Usage: bench_parakeet_decoding [--cpus LIST] [MODEL_FOLDER [SAMPLES_FILE]]
//   --cpus LIST   only the whole-transcription figures, on these CPUs ("0,1")
//   MODEL_FOLDER  a speech model folder (default: the full-size stand-in that `make bench`
//                 generates: 1024 values a frame, 8193 + 5 scores, states 2x1x640)
//   SAMPLES_FILE  raw 16 kHz mono 32-bit float samples (default: the stand-in's 60 s)
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.h"
#include "core/cpu_topology.h"
#include "core/executable.h"
#include "parakeet_bench_support.h"
#include "parakeet_engine/greedy_decoder.h"
#include "parakeet_engine/inference.h"
#include "parakeet_engine/parakeet_model.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::parakeet_engine;

namespace {

[[noreturn]] void die(const std::string& what) { bench::parakeet_bench_die("bench_parakeet_decoding", what); }

void limit_to_cpus(const std::string& list) {
  auto cpus = core::parse_cpu_list(list);
  if (!cpus) die("not a list of CPUs: " + list);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : *cpus) CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) die("cannot limit the process to CPUs " + list);
}

// This program again, with `args`, its output going where ours goes.
void run_self(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string self = velmora::core::executable_path().string();
  argv.push_back(self.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) die("cannot run itself");
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die("the run on two CPUs failed");
  }
}

// The whole-transcription figures, named with `suffix`.
void transcription_figures(const fs::path& folder, std::vector<float>& samples, const std::string& suffix) {
  const double audio_seconds = static_cast<double>(samples.size()) / kParakeetSampleRate;
  auto loaded = load_parakeet_model_files(folder, true);
  if (!loaded) die("the model does not load: " + loaded.error().describe());
  ParakeetModel& model = *loaded;
  bench::BareModel bare = bench::open_bare_model(folder, model, 1);
  auto memory = onnxruntime::MemoryInfo::cpu(model.preprocessor.session.library());
  if (!memory) die("no memory info");

  const std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(samples.size())};
  std::size_t engine_tokens = 0, bare_tokens = 0;
  auto engine_run = [&] {
    auto results = run_parakeet_inference(model, samples, 1, lengths);
    if (!results) die("inference failed: " + results.error().describe());
    engine_tokens = results->front().tokens.size();
  };
  auto bare_run = [&] { bare_tokens = bench::bare_transcribe(bare, samples, *memory); };
  engine_run();  // warm-up
  bare_run();
  double wall = 1e30, cpu = 1e30, bare_cpu = 1e30;
  for (int round = 0; round < 3; ++round) {
    const double c0 = bench::process_cpu_seconds();
    wall = std::min(wall, bench::best_wall_seconds(1, engine_run));
    const double c1 = bench::process_cpu_seconds();
    bare_run();
    bare_cpu = std::min(bare_cpu, bench::process_cpu_seconds() - c1);
    cpu = std::min(cpu, c1 - c0);
  }
  if (engine_tokens != bare_tokens) die("the engine and the bare loop disagree");
  std::fprintf(stderr, "whole transcription%s: %.1fx real time\n", suffix.c_str(), audio_seconds / wall);
  bench::report("parakeet_transcription" + suffix, wall, "s", "audio length", audio_seconds, "s");
  bench::report("parakeet_transcription_cpu" + suffix, cpu, "CPU s", "bare loop, one thread, no spinning", bare_cpu,
                "CPU s");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cpus;
  if (args.size() >= 2 && args[0] == "--cpus") {
    cpus = args[1];
    args.erase(args.begin(), args.begin() + 2);
    // Before anything else, so that every thread the runtime starts inherits it.
    limit_to_cpus(cpus);
  }
  const fs::path standin = bench::parakeet_standin_dir();
  const fs::path folder = !args.empty() ? fs::path(args[0]) : standin / "model";
  const fs::path samples_file = args.size() > 1 ? fs::path(args[1]) : standin / "audio_60s.f32";
  if (!fs::exists(folder)) die(folder.string() + " is missing (build the `benchmarks` target to generate it)");
  std::vector<float> samples = bench::read_f32_samples(samples_file);
  const double audio_seconds = static_cast<double>(samples.size()) / kParakeetSampleRate;
  if (!cpus.empty()) {
    transcription_figures(folder, samples, "_2cpus");
    return 0;
  }

  {
    auto loaded = load_parakeet_model_files(folder, true);
    if (!loaded) die("the model does not load: " + loaded.error().describe());
    ParakeetModel& model = *loaded;
    auto memory = onnxruntime::MemoryInfo::cpu(model.preprocessor.session.library());
    if (!memory) die("no memory info");
    bench::EncodedFrames frames =
        bench::bare_encode(model.preprocessor.session, model.encoder.session, samples, *memory);
    const bench::DecoderShapes shapes = bench::decoder_shapes(model);

    std::size_t engine_tokens = 0, bare_tokens = 0, steps = 0;
    auto engine_run = [&] {
      auto row = decode_greedy_row(model, frames.by_frame, frames.width, frames.count);
      if (!row) die("decoding failed: " + row.error().describe());
      engine_tokens = row->token_ids.size();
    };
    auto bare_run = [&] { bare_tokens = bench::bare_decode(model.decoder_joint.session, shapes, frames, *memory, &steps); };
    engine_run();  // warm-up
    bare_run();
    double engine_best = 1e30, bare_best = 1e30;
    for (int round = 0; round < 5; ++round) {
      engine_best = std::min(engine_best, bench::best_wall_seconds(1, engine_run));
      bare_best = std::min(bare_best, bench::best_wall_seconds(1, bare_run));
    }
    if (engine_tokens != bare_tokens) die("the two decoders disagree");
    std::fprintf(stderr, "decoding: %zu frames, %zu decoder steps, %zu tokens\n", frames.count, steps, engine_tokens);
    bench::report("parakeet_greedy_decoding_" + std::to_string(static_cast<int>(audio_seconds)) + "s", engine_best,
                  "s", "bare loop of the same sessions", bare_best, "s");
    bench::report("parakeet_joint_evaluations", static_cast<double>(steps) / audio_seconds, "per s of audio",
                  "encoder frames", static_cast<double>(frames.count) / audio_seconds, "per s of audio");
  }

  transcription_figures(folder, samples, "");

  const std::vector<int> mask = core::affinity_cpus();
  if (mask.size() < 2) die("the process may run on fewer than two CPUs");
  std::vector<std::string> again = {"--cpus", std::to_string(mask[0]) + "," + std::to_string(mask[1])};
  again.insert(again.end(), args.begin(), args.end());
  run_self(std::move(again));
  return 0;
}
