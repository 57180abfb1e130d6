// Speech to text with the engine's loaded model.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "parakeet_engine/catalogue/engine.h"

namespace velmora::parakeet_engine {

// Transcribes one stretch of 16 kHz mono audio with the engine's loaded model, holding
// the model exclusively for the whole run (loads and unloads wait). Errors: "No Parakeet
// model loaded. Please load a model first."; "Parakeet transcription failed: {}" with the
// inference error's display text. Silence is no error: the text is empty. Blocking.
std::expected<std::string, std::string> transcribe_with_parakeet(ParakeetEngine& engine, std::vector<float> samples);

}  // namespace velmora::parakeet_engine
