/*
 * Turns a count of physical cores into thread counts for a model's three networks. The two other
 * factories differ only in how they count cores; both end in for_cores, which does the arithmetic.
 */
#include "parakeet_engine/session_config.h"

#include <algorithm>

#include "core/cpu_topology.h"

namespace velmora::parakeet_engine {

const char* to_string(SessionWorkload workload) {
  return workload == SessionWorkload::Live ? "live" : "batch";
}

ParakeetSessionPlan ParakeetSessionPlan::for_cores(SessionWorkload workload, std::size_t physical_cores) {
  // Clamped before the cast, so a huge count cannot overflow int and 0 becomes 1.
  const int cores = static_cast<int>(std::clamp<std::size_t>(physical_cores, 1, 1024));
  // With 12 cores, live gives 12 / 2 = 6, capped to 2, and batch gives 8. With one core, live
  // gives 1 / 2 = 0, raised to 1.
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
