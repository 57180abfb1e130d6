#include "parakeet_engine/inference.h"

#include <array>

#include <fmt/format.h>

#include "core/log.h"
#include "onnxruntime/value.h"
#include "parakeet_engine/greedy_decoder.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

namespace {

namespace abi = onnxruntime::abi;

ParakeetError ort(const onnxruntime::Error& error) { return ParakeetError::ort(error.message); }

// The declared output `name` must exist and be a tensor of `type`.
ParakeetResult<void> check_declared_output(const InferenceSession& session, const char* name, abi::ElementType type) {
  const onnxruntime::IoInfo* output = session.find_output(name);
  if (output == nullptr) return std::unexpected(ParakeetError::output_not_found(name));
  if (output->type != abi::kTypeTensor || !output->tensor || output->tensor->element_type != type) {
    return std::unexpected(ParakeetError::ort(fmt::format("{} of {} is {}, not {}", name, session.file_name,
                                                          describe_io_type(*output),
                                                          onnxruntime::element_type_name(type))));
  }
  return {};
}

// The produced value must be a tensor of `type` (the runtime may differ from the declaration).
ParakeetResult<onnxruntime::TensorInfo> check_value(const onnxruntime::Value& value, const char* name,
                                                    abi::ElementType type) {
  auto info = value.tensor_info();
  if (!info) return std::unexpected(ort(info.error()));
  if (info->element_type != type) {
    return std::unexpected(ParakeetError::ort(fmt::format("{} holds {}, not {}", name,
                                                          onnxruntime::element_type_name(info->element_type),
                                                          onnxruntime::element_type_name(type))));
  }
  return *info;
}

}  // namespace

ParakeetResult<std::vector<ParakeetTranscription>> run_parakeet_inference(ParakeetModel& model,
                                                                          std::span<const float> waveforms,
                                                                          std::size_t batch,
                                                                          std::span<const std::int64_t> lengths) {
  if (lengths.size() != batch || (batch == 0 ? !waveforms.empty() : waveforms.size() % batch != 0)) {
    return std::unexpected(ParakeetError::shape(
        fmt::format("{} samples and {} lengths do not form a batch of {}", waveforms.size(), lengths.size(), batch)));
  }
  const std::size_t samples = batch == 0 ? 0 : waveforms.size() / batch;
  const onnxruntime::Library& library = model.preprocessor.session.library();
  auto memory = onnxruntime::MemoryInfo::cpu(library);
  if (!memory) return std::unexpected(ort(memory.error()));

  // Preprocessor: waveforms -> features. The runtime only reads its inputs.
  VL_TRACE(kEngineLogTarget, "Running Parakeet preprocessor inference...");
  if (auto ok = check_declared_output(model.preprocessor, "features", abi::kElementFloat); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_declared_output(model.preprocessor, "features_lens", abi::kElementInt64); !ok) {
    return std::unexpected(ok.error());
  }
  const std::array<std::int64_t, 2> wave_shape{static_cast<std::int64_t>(batch), static_cast<std::int64_t>(samples)};
  const std::array<std::int64_t, 1> lens_shape{static_cast<std::int64_t>(batch)};
  auto wave_value = onnxruntime::Value::borrow_tensor<float>(
      library, *memory, std::span<float>(const_cast<float*>(waveforms.data()), waveforms.size()), wave_shape);
  if (!wave_value) return std::unexpected(ort(wave_value.error()));
  auto lens_value = onnxruntime::Value::borrow_tensor<std::int64_t>(
      library, *memory, std::span<std::int64_t>(const_cast<std::int64_t*>(lengths.data()), lengths.size()),
      lens_shape);
  if (!lens_value) return std::unexpected(ort(lens_value.error()));
  constexpr std::array<const char*, 2> kPreIn = {"waveforms", "waveforms_lens"};
  constexpr std::array<const char*, 2> kPreOut = {"features", "features_lens"};
  std::array<onnxruntime::Value, 2> features;
  {
    const std::array<const onnxruntime::Value*, 2> inputs = {&*wave_value, &*lens_value};
    if (auto ran = model.preprocessor.session.run(nullptr, kPreIn, inputs, kPreOut, features); !ran) {
      return std::unexpected(ort(ran.error()));
    }
  }
  if (auto ok = check_value(features[0], "features", abi::kElementFloat); !ok) return std::unexpected(ok.error());
  if (auto ok = check_value(features[1], "features_lens", abi::kElementInt64); !ok) {
    return std::unexpected(ok.error());
  }

  // Encoder: features -> [B, D, T] frames, with the features' lengths as they came.
  VL_TRACE(kEngineLogTarget, "Running Parakeet encoder inference...");
  if (auto ok = check_declared_output(model.encoder, "outputs", abi::kElementFloat); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_declared_output(model.encoder, "encoded_lengths", abi::kElementInt64); !ok) {
    return std::unexpected(ok.error());
  }
  constexpr std::array<const char*, 2> kEncIn = {"audio_signal", "length"};
  constexpr std::array<const char*, 2> kEncOut = {"outputs", "encoded_lengths"};
  std::array<onnxruntime::Value, 2> encoded;
  {
    const std::array<const onnxruntime::Value*, 2> inputs = {&features[0], &features[1]};
    if (auto ran = model.encoder.session.run(nullptr, kEncIn, inputs, kEncOut, encoded); !ran) {
      return std::unexpected(ort(ran.error()));
    }
  }
  for (auto& value : features) value.reset();
  auto out_info = check_value(encoded[0], "outputs", abi::kElementFloat);
  if (!out_info) return std::unexpected(out_info.error());
  if (auto ok = check_value(encoded[1], "encoded_lengths", abi::kElementInt64); !ok) {
    return std::unexpected(ok.error());
  }
  if (out_info->dims.size() != 3) {
    return std::unexpected(
        ParakeetError::shape(fmt::format("encoder output has rank {}, not 3", out_info->dims.size())));
  }
  const auto out_batch = static_cast<std::size_t>(out_info->dims[0]);
  const auto width = static_cast<std::size_t>(out_info->dims[1]);
  const auto frames = static_cast<std::size_t>(out_info->dims[2]);
  auto raw = encoded[0].tensor_data<const float>();
  if (!raw) return std::unexpected(ort(raw.error()));
  auto encoded_lengths = encoded[1].tensor_data<const std::int64_t>();
  if (!encoded_lengths) return std::unexpected(ort(encoded_lengths.error()));

  // [B, D, T] -> [B, T, D], so that each frame is one contiguous row of D values.
  std::vector<float> by_frame(raw->size());
  for (std::size_t b = 0; b < out_batch; ++b) {
    const float* src = raw->data() + b * width * frames;
    float* dst = by_frame.data() + b * width * frames;
    for (std::size_t d = 0; d < width; ++d) {
      for (std::size_t t = 0; t < frames; ++t) dst[t * width + d] = src[d * frames + t];
    }
  }

  std::vector<ParakeetTranscription> results;
  const std::size_t rows = std::min(out_batch, encoded_lengths->size());
  for (std::size_t b = 0; b < rows; ++b) {
    const std::int64_t length = (*encoded_lengths)[b];
    if (length < 0 || static_cast<std::uint64_t>(length) > frames) {
      return std::unexpected(ParakeetError::shape(
          fmt::format("encoded length {} of row {} is outside 0..{}", length, b, frames)));
    }
    std::span<const float> row_frames(by_frame.data() + b * width * frames, width * frames);
    auto decoded = decode_greedy_row(model.decoder_joint, *memory, row_frames, width, static_cast<std::size_t>(length),
                                     model.vocab_size, model.blank_idx);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->token_ids.empty()) {
      VL_DEBUG(kEngineLogTarget,
               "Parakeet decoded zero tokens (all blank) for audio with {} encoding timesteps - audio may be too "
               "short or low energy",
               length);
    }
    results.push_back(assemble_transcription(model.vocab, decoded->token_ids, decoded->frames));
  }
  return results;
}

}  // namespace velmora::parakeet_engine
