// What each setting of the speech sessions buys, network by network, on the full-size
// stand-in of the decoding benchmark: one decoder-joint step (one frame, one token) and
// the encoder over 60 s of features, each run many times in a row. For each network:
//   - the thread count of the batch plan against one thread (wall and CPU time a run);
//   - parallel execution (a second, inter-op pool) against sequential, at that count;
//   - spinning against sleeping idle threads, at that count: the CPU time a run when the
//     runs come 5 ms apart, as a recording's segments and a batch's steps leave gaps.
// CPU is the whole process's (every thread). The plan keeps a setting only where its
// line shows it paying: fewer seconds for little more CPU, or less CPU.
//
// Usage: bench_parakeet_session_settings
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "parakeet_bench_support.h"
#include "parakeet_engine/session_config.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace ort = velmora::onnxruntime;
namespace pe = velmora::parakeet_engine;

namespace {

[[noreturn]] void die(const std::string& what) { bench::parakeet_bench_die("bench_parakeet_session_settings", what); }

ort::Session open(const fs::path& path, const ort::SessionSettings& config) {
  auto env = ort::Environment::shared();
  if (!env) die(env.error().message);
  auto options = config.make_options((*env)->library());
  if (!options) die("cannot make session options");
  auto session = ort::Session::from_file(*env, path, *options);
  if (!session) die(session.error().message);
  return std::move(*session);
}

struct Cost {
  double wall = 1e30;  // seconds a run
  double cpu = 1e30;   // CPU seconds a run
};

// The least of three rounds of `runs` runs, after two runs to warm up; with `pause`
// after each run (its time not counted as the run's, the CPU time spent in it counted).
template <class Run>
Cost measure(int runs, Run&& run, std::chrono::microseconds pause) {
  run();
  run();
  Cost best;
  for (int round = 0; round < 3; ++round) {
    const double c0 = bench::process_cpu_seconds();
    std::chrono::steady_clock::duration busy{};
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      run();
      busy += std::chrono::steady_clock::now() - t0;
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    best.wall = std::min(best.wall, std::chrono::duration<double>(busy).count() / runs);
    best.cpu = std::min(best.cpu, (bench::process_cpu_seconds() - c0) / runs);
  }
  return best;
}

// One network with its inputs.
struct Workload {
  std::string name;     // "joint_step", "encoder_60s"
  fs::path file;
  int runs = 0;
  std::vector<const char*> inputs, outputs;
  std::vector<ort::Value> values;
};

Cost cost_of(Workload& work, const ort::SessionSettings& config,
             std::chrono::microseconds pause = std::chrono::microseconds(0)) {
  ort::Session session = open(work.file, config);
  std::vector<const ort::Value*> values;
  for (const auto& v : work.values) values.push_back(&v);
  return measure(
      work.runs, [&] {
        if (!session.run(nullptr, work.inputs, values, work.outputs)) die(work.name + ": a run failed");
      },
      pause);
}

void report_settings(Workload& work, int batch_threads) {
  ort::SessionSettings one;  // one thread, sequential, no spinning
  ort::SessionSettings plan = one;
  plan.intra_op_threads = batch_threads;
  ort::SessionSettings parallel = plan;
  parallel.execution_mode = ort::abi::kExecutionParallel;
  ort::SessionSettings spinning = plan;
  spinning.allow_spinning = true;

  const Cost c_one = cost_of(work, one);
  const Cost c_plan = cost_of(work, plan);
  const Cost c_parallel = cost_of(work, parallel);
  constexpr std::chrono::microseconds kGap(5000);
  const Cost c_sleeping_apart = cost_of(work, plan, kGap);
  const Cost c_spinning_apart = cost_of(work, spinning, kGap);
  const std::string threads = std::to_string(batch_threads) + "_threads";
  const std::string at = std::to_string(batch_threads) + " threads";
  bench::report("parakeet_" + work.name + "_" + threads, c_plan.wall * 1e6, "us", "one thread", c_one.wall * 1e6,
                "us");
  bench::report("parakeet_" + work.name + "_cpu_" + threads, c_plan.cpu * 1e6, "CPU us", "one thread",
                c_one.cpu * 1e6, "CPU us");
  bench::report("parakeet_" + work.name + "_parallel", c_parallel.wall * 1e6, "us", "sequential, " + at,
                c_plan.wall * 1e6, "us");
  bench::report("parakeet_" + work.name + "_cpu_parallel", c_parallel.cpu * 1e6, "CPU us", "sequential, " + at,
                c_plan.cpu * 1e6, "CPU us");
  bench::report("parakeet_" + work.name + "_cpu_spinning_5ms_apart", c_spinning_apart.cpu * 1e6, "CPU us",
                "sleeping, " + at, c_sleeping_apart.cpu * 1e6, "CPU us");
}

}  // namespace

int main() {
  const fs::path model = bench::parakeet_standin_dir() / "model";
  if (!fs::exists(model)) die(model.string() + " is missing (build the `benchmarks` target to generate it)");
  auto env = ort::Environment::shared();
  if (!env) die(env.error().message);
  const auto& library = (*env)->library();
  auto memory = ort::MemoryInfo::cpu(library);
  if (!memory) die("no memory info");
  const pe::ParakeetSessionPlan plan = pe::ParakeetSessionPlan::for_this_process(pe::SessionWorkload::Batch);

  // Buffers the borrowed tensors below are views of.
  std::vector<float> frame(1024, 0.1f), state_1(2 * 640, 0.0f), state_2(2 * 640, 0.0f);
  std::array<std::int32_t, 1> target{8192}, target_length{1};
  constexpr std::int64_t kFrames = 750;  // 60 s at 80 ms a frame
  std::vector<float> features(128 * kFrames, 0.05f);
  std::array<std::int64_t, 1> feature_length{kFrames};

  auto borrow = [&](auto span, std::vector<std::int64_t> shape) {
    auto value = ort::Value::borrow_tensor(library, *memory, span, shape);
    if (!value) die("cannot make a tensor: " + value.error().message);
    return std::move(*value);
  };
  Workload joint{"joint_step", model / "decoder_joint-model.int8.onnx", 400,
                 {"encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"},
                 {"outputs", "output_states_1", "output_states_2"},
                 {}};
  joint.values.push_back(borrow(std::span<float>(frame), {1, 1024, 1}));
  joint.values.push_back(borrow(std::span<std::int32_t>(target), {1, 1}));
  joint.values.push_back(borrow(std::span<std::int32_t>(target_length), {1}));
  joint.values.push_back(borrow(std::span<float>(state_1), {2, 1, 640}));
  joint.values.push_back(borrow(std::span<float>(state_2), {2, 1, 640}));
  Workload encoder{"encoder_60s", model / "encoder-model.int8.onnx", 100, {"audio_signal", "length"},
                   {"outputs", "encoded_lengths"},
                   {}};
  encoder.values.push_back(borrow(std::span<float>(features), {1, 128, kFrames}));
  encoder.values.push_back(borrow(std::span<std::int64_t>(feature_length), {1}));

  report_settings(joint, plan.decoder_joint.intra_op_threads);
  report_settings(encoder, plan.encoder.intra_op_threads);
  return 0;
}
