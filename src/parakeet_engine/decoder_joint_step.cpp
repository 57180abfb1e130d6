/*
 * Runs the decoder-joint network one frame at a time over input tensors that are made once and
 * reused. start sizes the zero states from the declared inputs, and the first run calls bind to
 * check the outputs and lay tensors over the buffers. Each run then overwrites the frame and token
 * in place, passes the current states in and returns views of the scores. The new states wait in
 * outputs_ until keep_states moves them in; if it is not called, the next run repeats from the old
 * states.
 */
#include "parakeet_engine/decoder_joint_step.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

namespace {

namespace abi = onnxruntime::abi;

// The order must match the inputs array in run, since names and values are paired by position.
constexpr std::array<const char*, 5> kStepInputNames = {"encoder_outputs", "targets", "target_length",
                                                        "input_states_1", "input_states_2"};
// The order fixes the indexes used on outputs_: 0 for the scores, 1 and 2 for the states.
constexpr std::array<const char*, 3> kStepOutputNames = {"outputs", "output_states_1", "output_states_2"};

ParakeetError step_ort_failure(const onnxruntime::Error& error) { return ParakeetError::ort(error.message); }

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
  // Checked after each run because keep_states hands these values back to the network as inputs
  // without a further look.
  auto info = value.tensor_info();
  if (!info) return std::unexpected(step_ort_failure(info.error()));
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

ParakeetResult<DecoderJointStep> DecoderJointStep::start(InferenceSession& decoder_joint,
                                                         const onnxruntime::MemoryInfo& memory, std::size_t width,
                                                         std::size_t vocab_size) {
  // A state input's starting zeros: [first declared size, 1, third declared size].
  auto start_state = [&decoder_joint](const char* name) -> ParakeetResult<StartState> {
    const onnxruntime::IoInfo* input = decoder_joint.find_input(name);
    if (input == nullptr) return std::unexpected(ParakeetError::input_not_found(name));
    if (input->type != abi::kTypeTensor || !input->tensor) return std::unexpected(ParakeetError::tensor_shape(name));
    const auto& dims = input->tensor->dims;
    // A size that is not fixed is declared as a negative number. The middle size may be one, since
    // it is replaced by 1 below.
    if (dims.size() < 3 || dims[0] < 0 || dims[2] < 0) return std::unexpected(ParakeetError::tensor_shape(name));
    StartState state;
    state.shape = {dims[0], 1, dims[2]};
    // Declared sizes [2, -1, 640] give the shape [2, 1, 640] and 2 * 640 = 1280 zeros.
    state.zeros.assign(static_cast<std::size_t>(dims[0] * dims[2]), 0.0f);
    return state;
  };
  auto state_1 = start_state("input_states_1");
  if (!state_1) return std::unexpected(state_1.error());
  auto state_2 = start_state("input_states_2");
  if (!state_2) return std::unexpected(state_2.error());
  // No tensors exist yet; they are made by the first run, so errors about the declared outputs
  // show up there and not here.
  return DecoderJointStep(decoder_joint, memory, width, vocab_size, std::move(*state_1), std::move(*state_2));
}

// The parentheses matter for the one-element vectors: target_length_(1, 1) is a single element of
// value 1, where braces would make two elements. That length is not written again, as each run
// passes exactly one token.
DecoderJointStep::DecoderJointStep(InferenceSession& decoder_joint, const onnxruntime::MemoryInfo& memory,
                                   std::size_t width, std::size_t vocab_size, StartState state_1,
                                   StartState state_2)
    : decoder_joint_(&decoder_joint),
      memory_(&memory),
      vocab_size_(vocab_size),
      frame_(width),
      target_(1, 0),
      target_length_(1, 1),
      start_1_(std::move(state_1)),
      start_2_(std::move(state_2)) {}

// Builds all five input tensors as locals first and stores them only when each one succeeded.
// After a failure bound_ stays false, so the next run tries the whole binding again.
ParakeetResult<void> DecoderJointStep::bind() {
  for (const char* name : kStepOutputNames) {
    if (auto ok = check_float_output(*decoder_joint_, name); !ok) return ok;
  }
  const onnxruntime::Library& library = decoder_joint_->session.library();
  const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(frame_.size()), 1};
  const std::array<std::int64_t, 2> target_shape{1, 1};
  const std::array<std::int64_t, 1> length_shape{1};
  // The tensor reads frame_'s own memory, as the others read theirs. These vectors must not be
  // resized or reassigned from here on, or the tensors would point at freed memory.
  auto frame = onnxruntime::Value::borrow_tensor<float>(library, *memory_, std::span(frame_), frame_shape);
  if (!frame) return std::unexpected(step_ort_failure(frame.error()));
  auto target = onnxruntime::Value::borrow_tensor<std::int32_t>(library, *memory_, std::span(target_), target_shape);
  if (!target) return std::unexpected(step_ort_failure(target.error()));
  auto length =
      onnxruntime::Value::borrow_tensor<std::int32_t>(library, *memory_, std::span(target_length_), length_shape);
  if (!length) return std::unexpected(step_ort_failure(length.error()));
  auto state_1 =
      onnxruntime::Value::borrow_tensor<float>(library, *memory_, std::span(start_1_.zeros), start_1_.shape);
  if (!state_1) return std::unexpected(step_ort_failure(state_1.error()));
  auto state_2 =
      onnxruntime::Value::borrow_tensor<float>(library, *memory_, std::span(start_2_.zeros), start_2_.shape);
  if (!state_2) return std::unexpected(step_ort_failure(state_2.error()));
  frame_value_ = std::move(*frame);
  target_value_ = std::move(*target);
  length_value_ = std::move(*length);
  state_1_ = std::move(*state_1);
  state_2_ = std::move(*state_2);
  bound_ = true;
  return {};
}

ParakeetResult<DecoderJointStep::Scores> DecoderJointStep::run(std::span<const float> frame,
                                                               std::int32_t last_token) {
  if (!bound_) {
    if (auto bound = bind(); !bound) return std::unexpected(bound.error());
  }
  // Writing into the buffer is enough to change the input, as the tensor lies over it. The caller
  // must pass at least frame_.size() values, because the count comes from the buffer and not from
  // the span.
  std::copy_n(frame.begin(), frame_.size(), frame_.begin());
  target_[0] = last_token;

  VL_TRACE(kEngineLogTarget, "Running Parakeet decoder inference...");
  // Drops the previous scores and any states that were not kept, so the session fills empty slots.
  // Spans returned by the last run end here; the current states are separate values and stay.
  for (auto& output : outputs_) output.reset();
  const std::array<const onnxruntime::Value*, 5> inputs = {&frame_value_, &target_value_, &length_value_, &state_1_,
                                                           &state_2_};
  if (auto ran = decoder_joint_->session.run(nullptr, kStepInputNames, inputs, kStepOutputNames, outputs_); !ran) {
    return std::unexpected(step_ort_failure(ran.error()));
  }

  auto score_info = outputs_[0].tensor_info();
  if (!score_info) return std::unexpected(step_ort_failure(score_info.error()));
  auto all_scores = outputs_[0].tensor_data<const float>();
  if (!all_scores) return std::unexpected(step_ort_failure(all_scores.error()));
  // Both states are checked before the scores are handed out, so a caller that gets scores can
  // keep the states.
  if (auto ok = check_state_output(outputs_[1]); !ok) return std::unexpected(ok.error());
  if (auto ok = check_state_output(outputs_[2]); !ok) return std::unexpected(ok.error());

  VL_TRACE(kEngineLogTarget, "Parakeet Logits shape: [{}], vocab_size: {}", fmt::join(score_info->dims, ", "),
           vocab_size_);
  // The scores of batch index 0: the first 1/dims[0] of the row-major data.
  if (score_info->dims.empty() || score_info->dims[0] <= 0) {
    return std::unexpected(ParakeetError::shape("the joint output has no batch entry"));
  }
  // The check above rules out a division by zero. With dims[0] = 1 and 1030 values per_batch is
  // 1030; with dims[0] = 2 and 2060 values it is also 1030, and the second entry is ignored.
  const std::size_t per_batch = all_scores->size() / static_cast<std::size_t>(score_info->dims[0]);
  if (per_batch < vocab_size_) {
    return std::unexpected(ParakeetError::shape(
        fmt::format("the joint output has {} scores, fewer than the {} tokens", per_batch, vocab_size_)));
  }
  if (per_batch > vocab_size_) {
    VL_TRACE(kEngineLogTarget, "TDT model detected: splitting {} logits into vocab({}) + duration", per_batch,
             vocab_size_);
  }
  // With 1030 scores and a vocabulary of 1025, tokens takes the first 1025 and durations the last
  // 5; with equal counts durations is empty. Both are views into outputs_[0], not copies.
  return Scores{all_scores->first(vocab_size_), all_scores->subspan(vocab_size_, per_batch - vocab_size_)};
}

void DecoderJointStep::keep_states() {
  if (outputs_[1].empty() || outputs_[2].empty()) return;  // no run since the last keep
  // Moving passes the states on without copying their data and empties the slots that the test
  // above looks at. outputs_[0] is left alone, so the scores of the last run can still be read
  // after this call.
  state_1_ = std::move(outputs_[1]);
  state_2_ = std::move(outputs_[2]);
}

}  // namespace velmora::parakeet_engine
