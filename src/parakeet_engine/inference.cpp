/*
 * Takes a batch of waveforms through preprocessor and encoder in one go, then decodes the rows one
 * after another and assembles the text of each. The first error at any stage ends the call, and
 * the transcriptions of earlier rows are dropped with it.
 */
#include "parakeet_engine/inference.h"

#include "core/log.h"
#include "parakeet_engine/greedy_decoder.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

ParakeetResult<std::vector<ParakeetTranscription>> run_parakeet_inference(ParakeetModel& model,
                                                                          std::span<const float> waveforms,
                                                                          std::size_t batch,
                                                                          std::span<const std::int64_t> lengths) {
  auto features = model.run_preprocessor(waveforms, batch, lengths);
  if (!features) return std::unexpected(features.error());
  // The features are moved in so that the encoder step can free them as soon as it has run.
  auto encoded = model.run_encoder(std::move(*features));
  if (!encoded) return std::unexpected(encoded.error());

  std::vector<ParakeetTranscription> results;
  for (std::size_t b = 0; b < encoded->rows(); ++b) {
    auto length = encoded->length(b);
    if (!length) return std::unexpected(length.error());
    auto decoded = decode_greedy_row(model, encoded->row(b), encoded->width, *length);
    if (!decoded) return std::unexpected(decoded.error());
    // No tokens is not an error: the row still gets its entry, so results[b] belongs to row b.
    if (decoded->token_ids.empty()) {
      VL_DEBUG(kEngineLogTarget,
               "Parakeet decoded zero tokens (all blank) for audio with {} encoding timesteps - audio may be too "
               "short or low energy",
               *length);
    }
    results.push_back(assemble_transcription(model.vocab, decoded->token_ids, decoded->frames));
  }
  return results;
}

}  // namespace velmora::parakeet_engine
