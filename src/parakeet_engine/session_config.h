// How the engine's inference sessions are set up: the plan that gives each of a model's
// three networks its session settings (onnxruntime/session_settings.h) for the work at
// hand.
//
// Every session computes on its own pool of intra-op threads. The settings keep those
// threads asleep whenever there is nothing to compute (no spinning) and run a network's
// operators one after the other (sequential execution: no second, inter-op pool), and
// the plan sizes each pool by what the network gains from more threads on the physical
// cores the process may use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "onnxruntime/session_settings.h"

namespace velmora::parakeet_engine {

// What the sessions of a model are loaded for.
enum class SessionWorkload {
  // Beside a recording: the call, the capture and the rest of the desktop keep at least
  // half of the physical cores.
  Live,
  // A whole recording at once (an import or a retranscription with no recording going
  // on): as fast as the physical cores allow, within a cap.
  Batch,
};

const char* to_string(SessionWorkload workload);

// The most threads a session takes. In a batch the encoder still gains a little up to
// eight; live, two keep its processor time near that of one thread while a segment is
// still done in a fraction of its length.
inline constexpr int kMaxBatchThreads = 8;
inline constexpr int kMaxLiveThreads = 2;
// The decoder-joint network runs one small step at a time (one frame, one token): two
// threads read its weights about twice as fast, more gain nothing but wake-ups.
inline constexpr int kMaxDecoderJointThreads = 2;

// The settings of a model's three networks: the settings' defaults (no arena; no
// spinning, for between the decoder-joint network's many small steps and between the
// segments of a recording spinning threads burn a core each for nothing), each with its
// own number of threads.
struct ParakeetSessionPlan {
  onnxruntime::SessionSettings preprocessor;
  onnxruntime::SessionSettings encoder;
  onnxruntime::SessionSettings decoder_joint;

  // For `workload` on `physical_cores` cores (0 counts as 1). The encoder gets one
  // thread a core, up to kMaxBatchThreads in a batch; live, half the cores (rounded
  // down, at least one), up to kMaxLiveThreads. The decoder-joint network gets as many
  // as the encoder up to kMaxDecoderJointThreads, the preprocessor one.
  static ParakeetSessionPlan for_cores(SessionWorkload workload, std::size_t physical_cores);
  // For the physical cores that the logical CPUs `cpus` make, as the topology files
  // under `cpu_root` tell (core/cpu_topology.h). Blocking (reads sysfs).
  static ParakeetSessionPlan for_cpus(SessionWorkload workload, std::span<const int> cpus,
                                      const std::filesystem::path& cpu_root);
  // For this process's affinity mask on this machine. Blocking (reads sysfs).
  static ParakeetSessionPlan for_this_process(SessionWorkload workload);
};

}  // namespace velmora::parakeet_engine
