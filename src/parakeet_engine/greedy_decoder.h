// The greedy decoding loop of one audio row: the decoder-joint network run step by step
// over the encoder frames, one token or the blank chosen at each step.
//
// A token-and-duration joint network scores D durations (0 .. D-1 frames) after the
// token scores; each step moves on by the chosen duration. A step of 0 keeps the frame
// after a token (at most MAX_SYMBOLS_PER_FRAME tokens on one frame) and moves on one
// frame after the blank. A joint network with only token scores is a plain transducer:
// every step counts as a step of 0. The network's states are carried on only after a
// token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "onnxruntime/value.h"
#include "parakeet_engine/inference_session.h"
#include "parakeet_engine/parakeet_error.h"

namespace velmora::parakeet_engine {

// Tokens emitted on one frame before the frame is forced on.
inline constexpr std::size_t MAX_SYMBOLS_PER_FRAME = 10;

// The token of a step: the index of the largest score, scanning upward, a later score
// replaces the best when the best is less than or equal to it or when either is NaN (so
// the last of equal maxima wins). None for no scores.
std::optional<std::size_t> choose_token(std::span<const float> scores);

// The duration of a step: the index of the first largest score, as an argmax takes it (a
// later score replaces the best only when it is greater, so the first of equal maxima
// wins); a NaN counts as greater than every number, so the first NaN wins. 0 for no
// scores.
std::size_t choose_duration(std::span<const float> scores);

struct DecodedRow {
  std::vector<std::int32_t> token_ids;  // emitted tokens, in order
  std::vector<std::size_t> frames;      // the frame each was emitted on
};

// Decodes `frame_count` frames of `width` values each (`frames` is row-major [T, width],
// T >= frame_count) with the decoder-joint network. The first `vocab_size` scores of a
// step choose the token, the rest (if any) the duration; `blank_idx` is the blank. A
// token's frame is the frame the step that emitted it ran on. Errors: InputNotFound /
// TensorShape for a state input that is missing, not a tensor, or not declared [fixed,
// any, fixed, ...]; OutputNotFound for a missing output; Ort for runtime failures and
// outputs that are not 32-bit float tensors; Shape for a state output that is not rank 3
// or scores fewer than `vocab_size`. The caller holds the session exclusively.
ParakeetResult<DecodedRow> decode_greedy_row(InferenceSession& decoder_joint, const onnxruntime::MemoryInfo& memory,
                                             std::span<const float> frames, std::size_t width,
                                             std::size_t frame_count, std::size_t vocab_size,
                                             std::int32_t blank_idx);

}  // namespace velmora::parakeet_engine
