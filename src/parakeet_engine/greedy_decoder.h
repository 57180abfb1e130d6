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

#include "parakeet_engine/parakeet_error.h"
#include "parakeet_engine/parakeet_model.h"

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
// T >= frame_count) with the model's decoder-joint network, one step of it at a time
// (decoder_joint_step.h). The first `model.vocab_size` scores of a step choose the token,
// the rest (if any) the duration; `model.blank_idx` is the blank. A token's frame is the
// frame the step that emitted it ran on. Errors: the step's (InputNotFound / TensorShape for the
// state inputs, checked first, even for no frames; then at the first step OutputNotFound,
// Ort, Shape); Shape for `frames` shorter than `frame_count` frames. The caller holds the
// model exclusively.
ParakeetResult<DecodedRow> decode_greedy_row(ParakeetModel& model, std::span<const float> frames, std::size_t width,
                                             std::size_t frame_count);

}  // namespace velmora::parakeet_engine
