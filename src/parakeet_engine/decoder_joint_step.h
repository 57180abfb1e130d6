// One run of the decoder-joint network at a time, as the greedy decoding loop asks for
// it: the scores of the next token and of the duration on one encoder frame, after the
// last emitted token, from the network's states.
//
// The network's inputs are "encoder_outputs" [1, width, 1] (the frame), "targets" [1, 1]
// and "target_length" [1] (32-bit integers: the last token, and 1), "input_states_1" and
// "input_states_2"; its outputs "outputs" (the scores: a batch entry of token scores, then
// any duration scores) and "output_states_1" / "output_states_2", all 32-bit floats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "onnxruntime/value.h"
#include "parakeet_engine/inference_session.h"
#include "parakeet_engine/parakeet_error.h"

namespace velmora::parakeet_engine {

// Owns the buffers the network reads (the frame, the target, its length), the tensors
// over them, the states it carries from run to run and the last run's outputs.
// Move-only; one thread at a time, with the session in exclusive use. The session and the
// memory description it is made with must outlive it.
class DecoderJointStep {
 public:
  // A step for frames of `width` values whose first `vocab_size` scores choose the token.
  // Its states start as zeros of [first declared size, 1, third declared size] of each
  // state input. InputNotFound for a state input that is not declared; TensorShape for one
  // that is not a tensor or whose first or third size is not fixed.
  static ParakeetResult<DecoderJointStep> start(InferenceSession& decoder_joint, const onnxruntime::MemoryInfo& memory,
                                                std::size_t width, std::size_t vocab_size);

  DecoderJointStep(DecoderJointStep&&) = default;
  DecoderJointStep& operator=(DecoderJointStep&&) = delete;
  DecoderJointStep(const DecoderJointStep&) = delete;
  DecoderJointStep& operator=(const DecoderJointStep&) = delete;

  // The scores of batch entry 0 of one run; they stay valid until the next run.
  struct Scores {
    std::span<const float> tokens;     // the first `vocab_size`
    std::span<const float> durations;  // the rest: lane k means "move on k frames"; empty without durations
  };

  // Runs the network on `frame` (`width` values) after the token `last_token`, from the
  // current states. The first run checks the declared outputs (OutputNotFound for one that
  // is missing, Ort for one that is not a float tensor) and makes the input tensors. Errors
  // of any run: Ort for a failure of the runtime and for state outputs that are not float
  // tensors; Shape for a state output that is not rank 3, scores without a batch entry or
  // with fewer than `vocab_size` values. Logs each run at trace level.
  ParakeetResult<Scores> run(std::span<const float> frame, std::int32_t last_token);

  // The states the last run produced become those of the next runs (after it emitted a
  // token). Without it the next run starts from the same states again. Does nothing
  // before the first run, or a second time after one run.
  void keep_states();

 private:
  struct StartState {
    std::vector<float> zeros;
    std::array<std::int64_t, 3> shape{};
  };
  DecoderJointStep(InferenceSession& decoder_joint, const onnxruntime::MemoryInfo& memory, std::size_t width,
                   std::size_t vocab_size, StartState state_1, StartState state_2);
  // The first run's checks of the declared outputs, and the tensors over the buffers.
  ParakeetResult<void> bind();

  InferenceSession* decoder_joint_;
  const onnxruntime::MemoryInfo* memory_;
  std::size_t vocab_size_;
  // The buffers the input tensors read; rewritten before each run. Held on the heap, so
  // that the tensors stay valid when the step is moved.
  std::vector<float> frame_;
  std::vector<std::int32_t> target_;
  std::vector<std::int32_t> target_length_;
  StartState start_1_;
  StartState start_2_;
  bool bound_ = false;
  onnxruntime::Value frame_value_;
  onnxruntime::Value target_value_;
  onnxruntime::Value length_value_;
  // The current states: at first over the zeros, later the outputs of the last kept run.
  onnxruntime::Value state_1_;
  onnxruntime::Value state_2_;
  // The last run's scores and states.
  std::array<onnxruntime::Value, 3> outputs_;
};

}  // namespace velmora::parakeet_engine
