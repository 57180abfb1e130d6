// One network of a speech model: its runtime session and the inputs and outputs the
// network declares.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "onnxruntime/session.h"
#include "onnxruntime/session_settings.h"
#include "parakeet_engine/parakeet_error.h"

namespace velmora::parakeet_engine {

struct InferenceSession {
  std::string file_name;  // the file it was made from, e.g. "nemo128.onnx"
  onnxruntime::Session session;
  std::vector<onnxruntime::IoInfo> inputs;   // as the runtime reports them after loading
  std::vector<onnxruntime::IoInfo> outputs;

  // The declared input / output of that exact name, or null.
  const onnxruntime::IoInfo* find_input(std::string_view name) const;
  const onnxruntime::IoInfo* find_output(std::string_view name) const;
};

// A declared type for logs: "tensor float [B, 11, T]", "sequence", ...
std::string describe_io_type(const onnxruntime::IoInfo& io);

// Opens "<folder>/<base_name>.int8.onnx" when `quantized` (falling back to
// "<base_name>.onnx" when the quantized file is missing) or "<base_name>.onnx", with
// `config` (by default one thread that sleeps when idle; `load_parakeet_model_files`
// gives each network its own). Logs which file it loads and each declared input. Any
// runtime failure (missing or unreadable file, bytes that are not a model, no usable
// runtime) is `Ort`. Blocking; touches no shared state.
ParakeetResult<InferenceSession> create_onnx_session(const std::filesystem::path& folder, std::string_view base_name,
                                                     bool quantized, const onnxruntime::SessionSettings& config = {});

}  // namespace velmora::parakeet_engine
