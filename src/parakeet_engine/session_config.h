// How the engine's inference sessions are set up.
#pragma once

#include <expected>
#include <string>

#include "onnxruntime/environment.h"

namespace velmora::parakeet_engine {

struct ParakeetSessionConfig {
  onnxruntime::abi::GraphOptimizationLevel optimization = onnxruntime::abi::kOptimizeAll;
  onnxruntime::abi::ExecutionMode execution_mode = onnxruntime::abi::kExecutionParallel;
  bool cpu_mem_arena = false;
  // Threads of one operator. The runtime's own default starts a single thread on
  // machines like ours, so the engine always sets it.
  int intra_op_threads = 1;

  // The engine's settings for this process: full optimisation, parallel execution, no
  // memory arena, and one intra-op thread per CPU the process may run on.
  static ParakeetSessionConfig for_this_process();

  // Empty when usable, else what is wrong.
  std::expected<void, std::string> validate() const;
  // "optimization=all execution=parallel arena=off intra_op_threads=8"
  std::string to_string() const;

  // Applies the settings to fresh options.
  onnxruntime::Result<void> apply(onnxruntime::SessionOptions& options) const;
};

// The number of CPUs in this process's affinity mask (at least 1).
int affinity_cpu_count();

}  // namespace velmora::parakeet_engine
