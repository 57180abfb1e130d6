// A speech model in memory: the three networks and the vocabulary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "parakeet_engine/inference_session.h"
#include "parakeet_engine/parakeet_error.h"
#include "parakeet_engine/session_config.h"

namespace velmora::parakeet_engine {

// Move-only. Destroying a model that holds sessions logs "Dropping ParakeetModel with {}
// vocab tokens" (debug) and releases them. Inference needs exclusive use of it.
struct ParakeetModel {
  InferenceSession encoder;        // from "encoder-model"
  InferenceSession decoder_joint;  // from "decoder_joint-model"
  InferenceSession preprocessor;   // from "nemo128"
  std::vector<std::string> vocab;  // token text by id
  std::size_t vocab_size = 0;      // vocab.size()
  std::int32_t blank_idx = 0;

  ParakeetModel(InferenceSession encoder, InferenceSession decoder_joint, InferenceSession preprocessor,
                std::vector<std::string> vocab, std::int32_t blank_idx);
  ParakeetModel(ParakeetModel&&) = default;
  ParakeetModel& operator=(ParakeetModel&&) = default;
  ~ParakeetModel();
};

// Reads a model folder, in this order, stopping at the first failure: the encoder
// ("encoder-model", quantized as asked), the decoder-joint ("decoder_joint-model",
// quantized as asked), the preprocessor (always "nemo128.onnx"), then "vocab.txt".
// The sessions get the plan for `workload` on this process's cores (session_config.h).
// Logs "Loaded Parakeet vocabulary with {} tokens, blank_idx={}". Blocking; touches no
// shared state.
ParakeetResult<ParakeetModel> load_parakeet_model_files(const std::filesystem::path& folder, bool quantized,
                                                        SessionWorkload workload = SessionWorkload::Live);

}  // namespace velmora::parakeet_engine
