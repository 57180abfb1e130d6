// An inference session of one model.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "onnxruntime/environment.h"
#include "onnxruntime/error.h"
#include "onnxruntime/value.h"

namespace velmora::onnxruntime {

// An input or output of a model.
struct IoInfo {
  std::string name;
  abi::OnnxType type = abi::kTypeUnknown;
  std::optional<TensorInfo> tensor;  // for tensors
};

// Move-only. `run` may be called from several threads at once (the library allows it);
// everything else is for one thread at a time.
class Session {
 public:
  // Loads the model file. The library's error (code NoSuchFile for a missing file,
  // InvalidArgument / InvalidProtobuf for bytes that are not a model) is returned.
  static Result<Session> from_file(std::shared_ptr<const Environment> env, const std::filesystem::path& path,
                                   const SessionOptions& options);
  // Loads a model held in memory; the bytes are copied and may be freed afterwards.
  static Result<Session> from_memory(std::shared_ptr<const Environment> env, std::span<const std::byte> model,
                                     const SessionOptions& options);

  Result<std::vector<IoInfo>> inputs() const;
  Result<std::vector<IoInfo>> outputs() const;

  // Runs the model. Each output Value that is empty is filled with a value the library
  // allocates; a non-empty one is written in place (its shape and type must fit).
  // `input_names` / `inputs` and `output_names` / `outputs` pair up by position.
  // `options` may be null.
  Result<void> run(const RunOptions* options, std::span<const char* const> input_names,
                   std::span<const Value* const> inputs, std::span<const char* const> output_names,
                   std::span<Value> outputs);

  // The same, answering newly allocated outputs.
  Result<std::vector<Value>> run(const RunOptions* options, std::span<const char* const> input_names,
                                 std::span<const Value* const> inputs, std::span<const char* const> output_names);

  // The model's producer name, and a custom metadata entry (none when absent).
  Result<std::string> producer_name() const;
  Result<std::optional<std::string>> metadata(const std::string& key) const;

  const Library& library() const { return env_->library(); }
  abi::OrtSession* get() const { return session_.get(); }

 private:
  struct Release {
    const abi::Api* api;
    void operator()(abi::OrtSession* p) const { api->ReleaseSession(p); }
  };
  Session(std::shared_ptr<const Environment> env, abi::OrtSession* p)
      : env_(std::move(env)), session_(p, {&env_->library().api()}) {}
  Result<std::vector<IoInfo>> io_info(bool inputs) const;

  std::shared_ptr<const Environment> env_;
  std::unique_ptr<abi::OrtSession, Release> session_;
};

}  // namespace velmora::onnxruntime
