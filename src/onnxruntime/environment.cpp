/*
 * Creates the one ONNX Runtime environment of the process, and wraps the C calls that make and
 * change session and run options. The environment comes from the shared library on first use and
 * passes the library's log records to ours. Every C call here that returns a status has it turned
 * into a `Result` by `check` or `take_error`, which also release it.
 */
#include "onnxruntime/environment.h"

#include <mutex>

#include "core/log.h"

namespace velmora::onnxruntime {

namespace {

constexpr const char* kEnvironmentLogTarget = "app_lib::onnxruntime";

// Called by the library through a C function pointer. Null texts are replaced by empty ones
// because they cannot be formatted as strings.
void log_from_library(void*, int severity, const char* category, const char*, const char* code_location,
                      const char* message) {
  const char* what = message ? message : "";
  const char* where = code_location ? code_location : "";
  const char* cat = category ? category : "";
  if (severity >= abi::kLogError) {
    VL_ERROR(kEnvironmentLogTarget, "[{}] {} ({})", cat, what, where);
  } else if (severity == abi::kLogWarning) {
    VL_WARN(kEnvironmentLogTarget, "[{}] {} ({})", cat, what, where);
  } else {
    VL_DEBUG(kEnvironmentLogTarget, "[{}] {} ({})", cat, what, where);
  }
}

}  // namespace

Result<std::shared_ptr<const Environment>> Environment::shared() {
  static std::mutex mutex;
  // Deliberately never destroyed: the environment must outlive every session, including
  // those held by other static objects.
  static auto* made = new std::shared_ptr<const Environment>();
  // Held during creation too, so that simultaneous first callers cannot make two environments; the
  // later one waits and gets the stored pointer.
  std::lock_guard lock(mutex);
  if (*made) return *made;
  auto library = shared_library();
  if (!library) return std::unexpected(library.error());
  const auto& api = (*library)->api();
  abi::OrtEnv* env = nullptr;
  if (auto st = api.CreateEnvWithCustomLogger(&log_from_library, nullptr, abi::kLogWarning, "velmora", &env)) {
    return std::unexpected((*library)->take_error(st));
  }
  *made = std::shared_ptr<const Environment>(new Environment(*library, env));
  return *made;
}

Result<SessionOptions> SessionOptions::create(const Library& library) {
  abi::OrtSessionOptions* p = nullptr;
  if (auto st = library.api().CreateSessionOptions(&p)) return std::unexpected(library.take_error(st));
  // The wrapper now owns `p` and keeps a plain pointer to `library`, which must outlive it because
  // releasing `p` goes through its function table.
  return SessionOptions(library, p);
}

Result<void> SessionOptions::set_graph_optimization_level(abi::GraphOptimizationLevel level) {
  return library_->check(library_->api().SetSessionGraphOptimizationLevel(get(), level));
}

Result<void> SessionOptions::set_intra_op_threads(int threads) {
  return library_->check(library_->api().SetIntraOpNumThreads(get(), threads));
}

Result<void> SessionOptions::set_execution_mode(abi::ExecutionMode mode) {
  return library_->check(library_->api().SetSessionExecutionMode(get(), mode));
}

Result<void> SessionOptions::enable_cpu_mem_arena(bool enabled) {
  auto& api = library_->api();
  // The C interface has two separate functions instead of a flag.
  return library_->check(enabled ? api.EnableCpuMemArena(get()) : api.DisableCpuMemArena(get()));
}

Result<void> SessionOptions::add_config_entry(const std::string& key, const std::string& value) {
  return library_->check(library_->api().AddSessionConfigEntry(get(), key.c_str(), value.c_str()));
}

Result<void> SessionOptions::disable_spinning() {
  // If the second entry fails, the first one stays set.
  if (auto r = add_config_entry("session.intra_op.allow_spinning", "0"); !r) return r;
  return add_config_entry("session.inter_op.allow_spinning", "0");
}

Result<RunOptions> RunOptions::create(const Library& library) {
  abi::OrtRunOptions* p = nullptr;
  if (auto st = library.api().CreateRunOptions(&p)) return std::unexpected(library.take_error(st));
  return RunOptions(library, p);
}

// Only raises the flag on the options; it does not wait for runs to stop.
Result<void> RunOptions::set_terminate() { return library_->check(library_->api().RunOptionsSetTerminate(get())); }

Result<void> RunOptions::unset_terminate() {
  return library_->check(library_->api().RunOptionsUnsetTerminate(get()));
}

}  // namespace velmora::onnxruntime
