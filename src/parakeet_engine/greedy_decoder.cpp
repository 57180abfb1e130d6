#include "parakeet_engine/greedy_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

namespace {

namespace abi = onnxruntime::abi;

constexpr std::array<const char*, 5> kInputNames = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                                    "input_states_2"};
constexpr std::array<const char*, 3> kOutputNames = {"outputs", "output_states_1", "output_states_2"};

ParakeetError ort_failure(const onnxruntime::Error& error) { return ParakeetError::ort(error.message); }

// A state input's starting zeros: [first declared dimension, 1, third declared dimension].
struct InitialState {
  std::vector<float> zeros;
  std::array<std::int64_t, 3> shape{};
};

ParakeetResult<InitialState> initial_state(const InferenceSession& session, const char* name) {
  const onnxruntime::IoInfo* input = session.find_input(name);
  if (input == nullptr) return std::unexpected(ParakeetError::input_not_found(name));
  if (input->type != abi::kTypeTensor || !input->tensor) return std::unexpected(ParakeetError::tensor_shape(name));
  const auto& dims = input->tensor->dims;
  // The zeros are built from the first and third declared sizes; both must be fixed.
  if (dims.size() < 3 || dims[0] < 0 || dims[2] < 0) return std::unexpected(ParakeetError::tensor_shape(name));
  InitialState state;
  state.shape = {dims[0], 1, dims[2]};
  state.zeros.assign(static_cast<std::size_t>(dims[0] * dims[2]), 0.0f);
  return state;
}

// The declared output must exist and hold 32-bit floats.
ParakeetResult<void> check_float_output(const InferenceSession& session, const char* name) {
  const onnxruntime::IoInfo* output = session.find_output(name);
  if (output == nullptr) return std::unexpected(ParakeetError::output_not_found(name));
  if (output->type != abi::kTypeTensor || !output->tensor || output->tensor->element_type != abi::kElementFloat) {
    return std::unexpected(ParakeetError::ort(fmt::format("output {} is {}, not a float tensor", name,
                                                          describe_io_type(*output))));
  }
  return {};
}

// A state output as it came back: a float tensor of rank 3.
ParakeetResult<void> check_state_output(onnxruntime::Value& value) {
  auto info = value.tensor_info();
  if (!info) return std::unexpected(ort_failure(info.error()));
  if (info->element_type != abi::kElementFloat) {
    return std::unexpected(ParakeetError::ort(
        fmt::format("state output holds {}", onnxruntime::element_type_name(info->element_type))));
  }
  if (info->dims.size() != 3) {
    return std::unexpected(ParakeetError::shape(fmt::format("state output has rank {}, not 3", info->dims.size())));
  }
  return {};
}

}  // namespace

std::optional<std::size_t> choose_token(std::span<const float> scores) {
  if (scores.empty()) return std::nullopt;
  std::size_t best = 0;
  float best_score = scores[0];
  for (std::size_t i = 1; i < scores.size(); ++i) {
    // True when best <= score, and whenever either is NaN.
    if (!(scores[i] < best_score)) {
      best = i;
      best_score = scores[i];
    }
  }
  return best;
}

std::size_t choose_duration(std::span<const float> scores) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < scores.size(); ++i) {
    if (std::isnan(scores[best])) break;
    if (std::isnan(scores[i]) || scores[i] > scores[best]) best = i;
  }
  return best;
}

ParakeetResult<DecodedRow> decode_greedy_row(InferenceSession& decoder_joint, const onnxruntime::MemoryInfo& memory,
                                             std::span<const float> frames, std::size_t width,
                                             std::size_t frame_count, std::size_t vocab_size,
                                             std::int32_t blank_idx) {
  const onnxruntime::Library& library = decoder_joint.session.library();
  auto state_1_start = initial_state(decoder_joint, "input_states_1");
  if (!state_1_start) return std::unexpected(state_1_start.error());
  auto state_2_start = initial_state(decoder_joint, "input_states_2");
  if (!state_2_start) return std::unexpected(state_2_start.error());

  DecodedRow row;
  if (frame_count == 0) return row;
  if (frames.size() / std::max<std::size_t>(width, 1) < frame_count) {
    return std::unexpected(ParakeetError::shape("fewer encoder frames than the row's length"));
  }
  for (const char* name : kOutputNames) {
    if (auto ok = check_float_output(decoder_joint, name); !ok) return std::unexpected(ok.error());
  }

  // Inputs over buffers of our own; the buffers are rewritten before each step.
  std::vector<float> frame(width);
  std::array<std::int32_t, 1> target{blank_idx};
  std::array<std::int32_t, 1> target_length{1};
  const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(width), 1};
  const std::array<std::int64_t, 2> target_shape{1, 1};
  const std::array<std::int64_t, 1> length_shape{1};
  auto frame_value = onnxruntime::Value::borrow_tensor<float>(library, memory, frame, frame_shape);
  if (!frame_value) return std::unexpected(ort_failure(frame_value.error()));
  auto target_value = onnxruntime::Value::borrow_tensor<std::int32_t>(library, memory, target, target_shape);
  if (!target_value) return std::unexpected(ort_failure(target_value.error()));
  auto length_value = onnxruntime::Value::borrow_tensor<std::int32_t>(library, memory, target_length, length_shape);
  if (!length_value) return std::unexpected(ort_failure(length_value.error()));
  // The current states: at first the zeros, later the outputs of the last token's step.
  auto state_1 = onnxruntime::Value::borrow_tensor<float>(library, memory, state_1_start->zeros, state_1_start->shape);
  if (!state_1) return std::unexpected(ort_failure(state_1.error()));
  auto state_2 = onnxruntime::Value::borrow_tensor<float>(library, memory, state_2_start->zeros, state_2_start->shape);
  if (!state_2) return std::unexpected(ort_failure(state_2.error()));
  onnxruntime::Value current_1 = std::move(*state_1);
  onnxruntime::Value current_2 = std::move(*state_2);

  std::array<onnxruntime::Value, 3> outputs;
  std::size_t t = 0;
  std::size_t symbols = 0;
  while (t < frame_count) {
    std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(t * width), width, frame.begin());
    target[0] = row.token_ids.empty() ? blank_idx : row.token_ids.back();

    VL_TRACE(kEngineLogTarget, "Running Parakeet decoder inference...");
    for (auto& output : outputs) output.reset();
    const std::array<const onnxruntime::Value*, 5> inputs = {&*frame_value, &*target_value, &*length_value,
                                                             &current_1, &current_2};
    if (auto ran = decoder_joint.session.run(nullptr, kInputNames, inputs, kOutputNames, outputs); !ran) {
      return std::unexpected(ort_failure(ran.error()));
    }

    auto score_info = outputs[0].tensor_info();
    if (!score_info) return std::unexpected(ort_failure(score_info.error()));
    auto all_scores = outputs[0].tensor_data<const float>();
    if (!all_scores) return std::unexpected(ort_failure(all_scores.error()));
    if (auto ok = check_state_output(outputs[1]); !ok) return std::unexpected(ok.error());
    if (auto ok = check_state_output(outputs[2]); !ok) return std::unexpected(ok.error());

    VL_TRACE(kEngineLogTarget, "Parakeet Logits shape: [{}], vocab_size: {}", fmt::join(score_info->dims, ", "),
             vocab_size);
    // The scores of batch index 0: the first 1/dims[0] of the row-major data.
    if (score_info->dims.empty() || score_info->dims[0] <= 0) {
      return std::unexpected(ParakeetError::shape("the joint output has no batch entry"));
    }
    std::size_t per_batch = all_scores->size() / static_cast<std::size_t>(score_info->dims[0]);
    if (per_batch < vocab_size) {
      return std::unexpected(ParakeetError::shape(
          fmt::format("the joint output has {} scores, fewer than the {} tokens", per_batch, vocab_size)));
    }
    if (per_batch > vocab_size) {
      VL_TRACE(kEngineLogTarget, "TDT model detected: splitting {} logits into vocab({}) + duration", per_batch,
               vocab_size);
    }
    std::optional<std::size_t> token = choose_token(all_scores->first(vocab_size));
    // Lane k of the duration scores means "move on k frames".
    const std::size_t step = choose_duration(all_scores->subspan(vocab_size, per_batch - vocab_size));

    const bool emitted = token && static_cast<std::int64_t>(*token) != blank_idx;
    if (emitted) {
      current_1 = std::move(outputs[1]);
      current_2 = std::move(outputs[2]);
      row.token_ids.push_back(static_cast<std::int32_t>(*token));
      row.frames.push_back(t);
      ++symbols;
    }
    if (step > 0) {
      t += step;
      symbols = 0;
    } else if (!emitted || symbols == MAX_SYMBOLS_PER_FRAME) {
      // A blank never stays: without this the same question would be asked again.
      ++t;
      symbols = 0;
    }
  }
  return row;
}

}  // namespace velmora::parakeet_engine
