// Speech to text with the loaded model: features, encoder frames, greedy decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "parakeet_engine/parakeet_error.h"
#include "parakeet_engine/parakeet_model.h"
#include "parakeet_engine/text_assembly.h"

namespace velmora::parakeet_engine {

// Sample rate the models take.
inline constexpr std::uint32_t kParakeetSampleRate = 16'000;

// Batch inference: `waveforms` holds `batch` rows of equal length (row-major [B, N]),
// `lengths` the number of valid samples of each row. Runs the preprocessor and the
// encoder once and decodes each row (up to the shorter of the encoder's batch and its
// lengths) from its own encoded length. Errors: OutputNotFound for a declared output that
// is missing; Ort for runtime failures and outputs of the wrong element type; Shape for
// inputs that do not form [B, N] / [B], an encoder output that is not rank 3, and
// encoded lengths that are negative or beyond the encoder's frames; the decoder's
// errors (greedy_decoder.h). The caller holds `model` exclusively. Blocking.
ParakeetResult<std::vector<ParakeetTranscription>> run_parakeet_inference(ParakeetModel& model,
                                                                          std::span<const float> waveforms,
                                                                          std::size_t batch,
                                                                          std::span<const std::int64_t> lengths);

}  // namespace velmora::parakeet_engine
