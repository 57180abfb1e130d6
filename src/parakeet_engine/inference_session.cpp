/*
 * Opens one network file with the given settings and reads back the inputs and outputs it
 * declares, so that later checks can look them up by name without asking the runtime again. The
 * file name is settled first, then the settings, the shared runtime environment and the options
 * are prepared, and only then is the session created. Each failing step returns at once as an
 * `Ort` error with the message of that step.
 */
#include "parakeet_engine/inference_session.h"

#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

namespace {

constexpr const char* kInferenceSessionLogTarget = kEngineLogTarget;

// The result points into `list`, so it holds only while that vector lives and is not changed.
const onnxruntime::IoInfo* find_by_name(const std::vector<onnxruntime::IoInfo>& list, std::string_view name) {
  for (const auto& io : list) {
    if (io.name == name) return &io;
  }
  return nullptr;
}

const char* onnx_type_name(onnxruntime::abi::OnnxType type) {
  switch (type) {
    case onnxruntime::abi::kTypeTensor: return "tensor";
    case onnxruntime::abi::kTypeSequence: return "sequence";
    case onnxruntime::abi::kTypeMap: return "map";
    case onnxruntime::abi::kTypeOpaque: return "opaque";
    case onnxruntime::abi::kTypeSparseTensor: return "sparse tensor";
    case onnxruntime::abi::kTypeOptional: return "optional";
    default: return "unknown";
  }
}

}  // namespace

const onnxruntime::IoInfo* InferenceSession::find_input(std::string_view name) const {
  return find_by_name(inputs, name);
}

const onnxruntime::IoInfo* InferenceSession::find_output(std::string_view name) const {
  return find_by_name(outputs, name);
}

// Negative dimensions are the ones not fixed by the network and show their symbolic name, or "?"
// without one: dims {-1, 80, -1} with the single symbol "B" give "[B, 80, ?]".
std::string describe_io_type(const onnxruntime::IoInfo& io) {
  if (!io.tensor) return onnx_type_name(io.type);
  std::string dims;
  for (std::size_t i = 0; i < io.tensor->dims.size(); ++i) {
    if (i > 0) dims += ", ";
    // The symbol list may be shorter than the dimensions, hence the bounds check. The reference
    // keeps the temporary string alive for the rest of the loop body.
    const std::string& symbol = i < io.tensor->symbolic_dims.size() ? io.tensor->symbolic_dims[i] : std::string();
    if (io.tensor->dims[i] >= 0) {
      dims += std::to_string(io.tensor->dims[i]);
    } else {
      dims += symbol.empty() ? "?" : symbol;
    }
  }
  return fmt::format("tensor {} [{}]", onnxruntime::element_type_name(io.tensor->element_type), dims);
}

ParakeetResult<InferenceSession> create_onnx_session(const std::filesystem::path& folder, std::string_view base_name,
                                                     bool quantized, const onnxruntime::SessionSettings& config) {
  std::string file_name;
  if (quantized) {
    file_name = fmt::format("{}.int8.onnx", base_name);
    std::error_code ec;
    (void)std::filesystem::status(folder / file_name, ec);
    // Any error from the status call leads to the regular file, not only a missing one. Whether
    // that regular file exists is not checked here, so its absence shows up when the session is
    // created.
    if (ec) {
      file_name = fmt::format("{}.onnx", base_name);
      VL_INFO(kInferenceSessionLogTarget, "Quantized model not found, loading regular Parakeet model from {}...", file_name);
    } else {
      VL_INFO(kInferenceSessionLogTarget, "Loading quantized Parakeet model from {}...", file_name);
    }
  } else {
    file_name = fmt::format("{}.onnx", base_name);
    VL_INFO(kInferenceSessionLogTarget, "Loading Parakeet model from {}...", file_name);
  }

  // Bad settings are turned down before the runtime is loaded or asked for anything.
  if (auto valid = config.validate(); !valid) return std::unexpected(ParakeetError::ort(valid.error()));
  auto env = onnxruntime::Environment::shared();
  if (!env) return std::unexpected(ParakeetError::ort(env.error().message));
  auto options = config.make_options((*env)->library());
  if (!options) return std::unexpected(ParakeetError::ort(options.error().message));
  VL_DEBUG(kInferenceSessionLogTarget, "Session settings for {}: {}", file_name, config.to_string());

  auto session = onnxruntime::Session::from_file(*env, folder / file_name, *options);
  if (!session) return std::unexpected(ParakeetError::ort(session.error().message));
  // Read while `session` is still whole, as it is moved into the result below.
  auto inputs = session->inputs();
  if (!inputs) return std::unexpected(ParakeetError::ort(inputs.error().message));
  auto outputs = session->outputs();
  if (!outputs) return std::unexpected(ParakeetError::ort(outputs.error().message));
  for (const auto& input : *inputs) {
    VL_INFO(kInferenceSessionLogTarget, "Parakeet Model '{}' input: name={}, type={}", file_name, input.name, describe_io_type(input));
  }
  return InferenceSession{std::move(file_name), std::move(*session), std::move(*inputs), std::move(*outputs)};
}

}  // namespace velmora::parakeet_engine
