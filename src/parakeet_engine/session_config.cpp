#include "parakeet_engine/session_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/cpu_topology.h"

namespace velmora::parakeet_engine {

namespace abi = onnxruntime::abi;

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
  return fmt::format("optimization={} execution={} arena={} intra_op_threads={} spinning={}", level,
                     execution_mode == abi::kExecutionParallel ? "parallel" : "sequential",
                     cpu_mem_arena ? "on" : "off", intra_op_threads, allow_spinning ? "on" : "off");
}

onnxruntime::Result<void> ParakeetSessionConfig::apply(onnxruntime::SessionOptions& options) const {
  if (auto r = options.set_graph_optimization_level(optimization); !r) return r;
  if (auto r = options.enable_cpu_mem_arena(cpu_mem_arena); !r) return r;
  if (auto r = options.set_execution_mode(execution_mode); !r) return r;
  if (auto r = options.set_intra_op_threads(intra_op_threads); !r) return r;
  if (!allow_spinning) return options.disable_spinning();
  return {};
}

const char* to_string(SessionWorkload workload) {
  return workload == SessionWorkload::Live ? "live" : "batch";
}

ParakeetSessionPlan ParakeetSessionPlan::for_cores(SessionWorkload workload, std::size_t physical_cores) {
  const int cores = static_cast<int>(std::clamp<std::size_t>(physical_cores, 1, 1024));
  const int budget = workload == SessionWorkload::Live ? std::clamp(cores / 2, 1, kMaxLiveThreads)
                                                       : std::min(cores, kMaxBatchThreads);
  ParakeetSessionPlan plan;
  plan.encoder.intra_op_threads = budget;
  plan.decoder_joint.intra_op_threads = std::min(budget, kMaxDecoderJointThreads);
  plan.preprocessor.intra_op_threads = 1;
  return plan;
}

ParakeetSessionPlan ParakeetSessionPlan::for_cpus(SessionWorkload workload, std::span<const int> cpus,
                                                  const std::filesystem::path& cpu_root) {
  return for_cores(workload, core::count_physical_cores(cpus, cpu_root));
}

ParakeetSessionPlan ParakeetSessionPlan::for_this_process(SessionWorkload workload) {
  return for_cores(workload, core::physical_cores_in_affinity());
}

}  // namespace velmora::parakeet_engine
