// A speech model in memory: the three networks, the vocabulary, and the runs of the
// networks that inference strings together (preprocessor, encoder, decoder-joint steps).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "onnxruntime/value.h"
#include "parakeet_engine/decoder_joint_step.h"
#include "parakeet_engine/inference_session.h"
#include "parakeet_engine/parakeet_error.h"
#include "parakeet_engine/session_config.h"

namespace velmora::parakeet_engine {

// The preprocessor's answer for a batch, as the runtime gave it: "features" (32-bit
// floats) and "features_lens" (64-bit integers).
struct ParakeetFeatures {
  onnxruntime::Value features;
  onnxruntime::Value lengths;
};

// The encoder's answer for a batch, laid out for decoding: each row's frames one after
// the other, each frame's `width` values together.
struct EncoderFrames {
  std::vector<float> by_frame;        // [batch, frames, width]
  std::size_t batch = 0;              // rows the encoder answered
  std::size_t width = 0;              // values a frame
  std::size_t frames = 0;             // frames a row holds (the longest row's)
  std::vector<std::int64_t> lengths;  // "encoded_lengths" as the encoder gave them

  // Rows that have both frames and a length.
  std::size_t rows() const { return std::min(batch, lengths.size()); }
  // The frames of row `row` (< rows()).
  std::span<const float> row(std::size_t row) const;
  // The encoded length of row `row` (< rows()); Shape when it is negative or beyond `frames`.
  ParakeetResult<std::size_t> length(std::size_t row) const;
};

// Move-only. Destroying a model that holds sessions logs "Dropping ParakeetModel with {}
// vocab tokens" (debug) and releases them. Running its networks needs exclusive use of it.
struct ParakeetModel {
  InferenceSession encoder;        // from "encoder-model"
  InferenceSession decoder_joint;  // from "decoder_joint-model"
  InferenceSession preprocessor;   // from "nemo128"
  std::vector<std::string> vocab;  // token text by id
  std::size_t vocab_size = 0;      // vocab.size()
  std::int32_t blank_idx = 0;
  onnxruntime::MemoryInfo memory;  // describes the buffers of ours that its tensors read

  ParakeetModel(InferenceSession encoder, InferenceSession decoder_joint, InferenceSession preprocessor,
                std::vector<std::string> vocab, std::int32_t blank_idx, onnxruntime::MemoryInfo memory);
  ParakeetModel(ParakeetModel&&) = default;
  ParakeetModel& operator=(ParakeetModel&&) = default;
  ~ParakeetModel();

  // The preprocessor over `batch` rows of equal length (`waveforms` row-major [B, N]),
  // `lengths` the valid samples of each row; the runtime only reads them. Errors: Shape
  // for inputs that do not form [B, N] / [B]; OutputNotFound for a declared output that is
  // missing; Ort for runtime failures and outputs of the wrong element type.
  ParakeetResult<ParakeetFeatures> run_preprocessor(std::span<const float> waveforms, std::size_t batch,
                                                    std::span<const std::int64_t> lengths);

  // The encoder over the features (released once it has run), its [B, D, T] frames
  // turned into [B, T, D]. Errors: OutputNotFound for a declared output that is missing;
  // Ort for runtime failures and outputs of the wrong element type; Shape for frames that
  // are not rank 3.
  ParakeetResult<EncoderFrames> run_encoder(ParakeetFeatures features);

  // A fresh decoder-joint step for frames of `width` values, from the starting states
  // (decoder_joint_step.h); the model must outlive it.
  ParakeetResult<DecoderJointStep> start_decoder_joint(std::size_t width);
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
