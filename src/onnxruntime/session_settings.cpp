/*
 * Checks a set of session settings, prints it as one line and transfers it to the library's
 * session options. `make_options` creates fresh options and passes them to `apply`, which sets one
 * value after another and stops at the first failure. Neither calls `validate`, so a caller who
 * wants its messages must call it first.
 */
#include "onnxruntime/session_settings.h"

#include <fmt/format.h>

namespace velmora::onnxruntime {

std::expected<void, std::string> SessionSettings::validate() const {
  if (intra_op_threads < 1) {
    return std::unexpected(fmt::format("intra_op_threads must be at least 1, not {}", intra_op_threads));
  }
  // Accepts exactly the four listed levels; the cast in the message prints the bare number, such
  // as 7.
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

std::string SessionSettings::to_string() const {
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

Result<void> SessionSettings::apply(SessionOptions& options) const {
  if (auto r = options.set_graph_optimization_level(optimization); !r) return r;
  if (auto r = options.enable_cpu_mem_arena(cpu_mem_arena); !r) return r;
  if (auto r = options.set_execution_mode(execution_mode); !r) return r;
  if (auto r = options.set_intra_op_threads(intra_op_threads); !r) return r;
  // The library lets idle threads spin by default, so fresh options need a call only to turn it
  // off.
  if (!allow_spinning) return options.disable_spinning();
  return {};
}

Result<SessionOptions> SessionSettings::make_options(const Library& library) const {
  auto options = SessionOptions::create(library);
  // Returning the failed result itself passes its error on unchanged.
  if (!options) return options;
  if (auto r = apply(*options); !r) return std::unexpected(r.error());
  return options;
}

}  // namespace velmora::onnxruntime
