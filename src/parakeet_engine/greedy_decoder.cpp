/*
 * Turns one row of encoder frames into token ids by running the decoder-joint network in a loop,
 * each time on the current frame and the last emitted token. The scores of a step give a token and
 * a duration, which together decide whether the position moves. The loop ends because a frame can
 * take only a bounded number of steps before the position goes up.
 */
#include "parakeet_engine/greedy_decoder.h"

#include <algorithm>
#include <cmath>

namespace velmora::parakeet_engine {

// For {1, 3, 3} this gives 2, while `choose_duration` gives 1.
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
    // A NaN compares false with everything, so the search must stop here for the first one to win.
    if (std::isnan(scores[best])) break;
    if (std::isnan(scores[i]) || scores[i] > scores[best]) best = i;
  }
  return best;
}

ParakeetResult<DecodedRow> decode_greedy_row(ParakeetModel& model, std::span<const float> frames, std::size_t width,
                                             std::size_t frame_count) {
  auto step = model.start_decoder_joint(width);
  if (!step) return std::unexpected(step.error());
  DecodedRow row;
  if (frame_count == 0) return row;
  // Dividing avoids an overflow of frame_count * width, and the max avoids a division by zero.
  if (frames.size() / std::max<std::size_t>(width, 1) < frame_count) {
    return std::unexpected(ParakeetError::shape("fewer encoder frames than the row's length"));
  }

  std::size_t t = 0;
  std::size_t symbols = 0;  // tokens emitted on frame t so far
  while (t < frame_count) {
    // Before the first token the blank takes the place of the previous one.
    const std::int32_t last_token = row.token_ids.empty() ? model.blank_idx : row.token_ids.back();
    auto scores = step->run(frames.subspan(t * width, width), last_token);
    if (!scores) return std::unexpected(scores.error());
    const std::optional<std::size_t> token = choose_token(scores->tokens);
    // Lane k of the duration scores means "move on k frames".
    const std::size_t duration = choose_duration(scores->durations);

    const bool emitted = token && static_cast<std::int64_t>(*token) != model.blank_idx;
    if (emitted) {
      step->keep_states();
      row.token_ids.push_back(static_cast<std::int32_t>(*token));
      row.frames.push_back(t);
      ++symbols;
    }
    if (duration > 0) {
      // May pass the end: at frame 8 of 10 a duration of 4 gives 12, and the loop stops.
      t += duration;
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
