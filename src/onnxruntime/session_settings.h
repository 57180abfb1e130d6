// The settings of one inference session: what every session of the program chooses
// about its graph, its threads and its memory, checked and printed for logs.
#pragma once

#include <expected>
#include <string>

#include "onnxruntime/environment.h"

namespace velmora::onnxruntime {

// The defaults are those of the speech engine's sessions: all graph optimisations,
// sequential execution (no second, inter-op pool), no CPU memory arena, one intra-op
// thread, no spinning. A plain value; copy it freely.
struct SessionSettings {
  abi::GraphOptimizationLevel optimization = abi::kOptimizeAll;
  abi::ExecutionMode execution_mode = abi::kExecutionSequential;
  // The library's arena for CPU memory (the library itself starts with it on).
  bool cpu_mem_arena = false;
  // Threads of one operator (the caller's thread among them). The library's own default
  // starts a single thread on machines like ours, so every session sets it.
  int intra_op_threads = 1;
  // Whether idle pool threads busy-wait for the next operator instead of sleeping.
  bool allow_spinning = false;

  // Empty when usable, else what is wrong: "intra_op_threads must be at least 1, not 0",
  // "unknown optimization level 7", "unknown execution mode 7".
  std::expected<void, std::string> validate() const;
  // "optimization=all execution=sequential arena=off intra_op_threads=2 spinning=off"
  std::string to_string() const;

  // Applies every setting to `options` (spinning off for the intra-op pool and, when one
  // is made, the inter-op pool). Does not validate: the library's error is returned.
  Result<void> apply(SessionOptions& options) const;
  // Fresh options of `library` with these settings applied.
  Result<SessionOptions> make_options(const Library& library) const;
};

}  // namespace velmora::onnxruntime
