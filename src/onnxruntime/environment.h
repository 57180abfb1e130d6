// The process's ONNX Runtime environment, session options and run options.
#pragma once

#include <memory>
#include <string>

#include "onnxruntime/error.h"
#include "onnxruntime/library.h"

namespace velmora::onnxruntime {

// The library allows one environment per process. Ours sends the library's records of
// level warning and above to our log (target "app_lib::onnxruntime").
class Environment {
 public:
  // The process's environment, made on first use from `shared_library()`; a failure is
  // returned and the next call tries again. Kept until the process ends. Thread-safe.
  static Result<std::shared_ptr<const Environment>> shared();

  const Library& library() const { return *library_; }
  abi::OrtEnv* get() const { return env_; }

  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  Environment(std::shared_ptr<const Library> library, abi::OrtEnv* env) : library_(std::move(library)), env_(env) {}
  std::shared_ptr<const Library> library_;
  abi::OrtEnv* env_ = nullptr;  // never released: the library allows no second one
};

// Options of a session being created. Not shared between threads while being changed.
class SessionOptions {
 public:
  static Result<SessionOptions> create(const Library& library);

  Result<void> set_graph_optimization_level(abi::GraphOptimizationLevel level);
  // 0 leaves the choice to the library (which means one thread on some machines).
  Result<void> set_intra_op_threads(int threads);
  Result<void> set_execution_mode(abi::ExecutionMode mode);
  Result<void> enable_cpu_mem_arena(bool enabled);
  // A session configuration entry, e.g. ("session.intra_op.allow_spinning", "0").
  Result<void> add_config_entry(const std::string& key, const std::string& value);
  // Turns off busy-waiting of the intra-op and inter-op worker threads.
  Result<void> disable_spinning();

  abi::OrtSessionOptions* get() const { return options_.get(); }

 private:
  struct Release {
    const abi::Api* api;
    void operator()(abi::OrtSessionOptions* p) const { api->ReleaseSessionOptions(p); }
  };
  SessionOptions(const Library& library, abi::OrtSessionOptions* p) : library_(&library), options_(p, {&library.api()}) {}
  const Library* library_;
  std::unique_ptr<abi::OrtSessionOptions, Release> options_;
};

// Options of one run; the terminate flag stops runs that use them, from any thread.
class RunOptions {
 public:
  static Result<RunOptions> create(const Library& library);

  // Makes current and later runs with these options fail ("Exiting due to terminate
  // flag being set to true.") until `unset_terminate`. Safe from any thread.
  Result<void> set_terminate();
  Result<void> unset_terminate();

  abi::OrtRunOptions* get() const { return options_.get(); }

 private:
  struct Release {
    const abi::Api* api;
    void operator()(abi::OrtRunOptions* p) const { api->ReleaseRunOptions(p); }
  };
  RunOptions(const Library& library, abi::OrtRunOptions* p) : library_(&library), options_(p, {&library.api()}) {}
  const Library* library_;
  std::unique_ptr<abi::OrtRunOptions, Release> options_;
};

}  // namespace velmora::onnxruntime
