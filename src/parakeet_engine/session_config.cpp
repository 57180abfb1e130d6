#include "parakeet_engine/session_config.h"

#include <sched.h>

#include <thread>

#include <fmt/format.h>

namespace velmora::parakeet_engine {

namespace abi = onnxruntime::abi;

int affinity_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

ParakeetSessionConfig ParakeetSessionConfig::for_this_process() {
  ParakeetSessionConfig config;
  config.intra_op_threads = affinity_cpu_count();
  return config;
}

std::expected<void, std::string> ParakeetSessionConfig::validate() const {
  if (intra_op_threads < 1) {
    return std::unexpected(fmt::format("intra_op_threads must be at least 1, not {}", intra_op_threads));
  }
  switch (optimization) {
    case abi::kOptimizeDisableAll:
    case abi::kOptimizeBasic:
    case abi::kOptimizeExtended:
    case abi::kOptimizeAll: break;
    default: return std::unexpected(fmt::format("unknown optimization level {}", static_cast<int>(optimization)));
  }
  if (execution_mode != abi::kExecutionSequential && execution_mode != abi::kExecutionParallel) {
    return std::unexpected(fmt::format("unknown execution mode {}", static_cast<int>(execution_mode)));
  }
  return {};
}

std::string ParakeetSessionConfig::to_string() const {
  const char* level = "all";
  switch (optimization) {
    case abi::kOptimizeDisableAll: level = "none"; break;
    case abi::kOptimizeBasic: level = "basic"; break;
    case abi::kOptimizeExtended: level = "extended"; break;
    default: break;
  }
  return fmt::format("optimization={} execution={} arena={} intra_op_threads={}", level,
                     execution_mode == abi::kExecutionParallel ? "parallel" : "sequential",
                     cpu_mem_arena ? "on" : "off", intra_op_threads);
}

onnxruntime::Result<void> ParakeetSessionConfig::apply(onnxruntime::SessionOptions& options) const {
  if (auto r = options.set_graph_optimization_level(optimization); !r) return r;
  if (auto r = options.enable_cpu_mem_arena(cpu_mem_arena); !r) return r;
  if (auto r = options.set_execution_mode(execution_mode); !r) return r;
  return options.set_intra_op_threads(intra_op_threads);
}

}  // namespace velmora::parakeet_engine
