/*
 * Runs one stretch of samples through the loaded model as a batch of one and returns its text, or
 * a message saying why there is none.
 */
#include "parakeet_engine/catalogue/engine_transcription.h"

#include <array>
#include <cstdint>

#include "core/log.h"
#include "parakeet_engine/inference.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

std::expected<std::string, std::string> transcribe_with_parakeet(ParakeetEngine& engine, std::vector<float> samples) {
  // Held until the function returns, because inference works on the model in place.
  auto loaded = engine.loaded_model.lock();
  if (!loaded->has_value()) return std::unexpected(std::string("No Parakeet model loaded. Please load a model first."));
  const std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(samples.size())};
  auto results = run_parakeet_inference(**loaded, samples, 1, lengths);
  if (!results) {
    VL_DEBUG(kEngineLogTarget, "Parakeet inference failed: {}", results.error().describe());
    return std::unexpected("Parakeet transcription failed: " + results.error().display());
  }
  // No result at all is an error, unlike a result whose text is empty.
  if (results->empty()) {
    return std::unexpected(
        "Parakeet transcription failed: " + ParakeetError::io("No transcription result returned").display());
  }
  return std::move(results->front().text);
}

}  // namespace velmora::parakeet_engine
