/*
 * Adapts the process's Parakeet engine to the interface that whole-file transcriptions work with,
 * mostly by forwarding to free functions that take the engine. The source fetches the engine and
 * wraps it in an adapter that shares ownership, so the engine outlives a run even if the slot is
 * changed meanwhile.
 */
#include "audio/batch/batch_engine.h"

#include "audio/recording_flag.h"
#include "audio/transcription/engine.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/catalogue/engine_transcription.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"

namespace velmora::audio {

std::optional<std::string> ParakeetBatchEngine::current_model() {
  return transcription::get_current_parakeet_model(*engine_);
}

std::expected<void, std::string> ParakeetBatchEngine::discover() {
  auto models = parakeet_engine::discover_parakeet_models(*engine_);
  // The list of models is dropped and just success or the error text is passed on.
  if (!models) return std::unexpected(std::move(models.error()));
  return {};
}

std::expected<void, std::string> ParakeetBatchEngine::load(std::string_view model_id) {
  // Loading replaces the loaded model: not while someone else (a live recording) relies
  // on it, whose transcription would lose its model in the middle. Beside a recording
  // the sessions leave the call its share of the machine.
  const auto workload = IS_RECORDING.load() ? parakeet_engine::SessionWorkload::Live
                                            : parakeet_engine::SessionWorkload::Batch;
  return parakeet_engine::load_parakeet_model_unless_used(*engine_, model_id, workload);
}

std::expected<std::string, std::string> ParakeetBatchEngine::transcribe(std::vector<float> samples) {
  return parakeet_engine::transcribe_with_parakeet(*engine_, std::move(samples));
}

BatchEngineHold ParakeetBatchEngine::hold(std::string_view user, std::string_view model_id) {
  // Stored behind a shared pointer to void, which still remembers how to destroy the real type, so
  // dropping the last copy runs its destructor. The two views are copied into strings because the
  // hold outlasts the call.
  return std::make_shared<parakeet_engine::ParakeetEngineUse>(
      parakeet_engine::hold_parakeet_engine(engine_, std::string(user), std::string(model_id)));
}

std::optional<std::string> ParakeetBatchEngine::unload() {
  auto unloaded = parakeet_engine::unload_parakeet_model_unless_used(*engine_);
  // The meaning flips here: the error text becomes the returned value, and an empty optional means
  // that nothing was refused.
  if (!unloaded) return std::move(unloaded.error());
  return std::nullopt;
}

BatchEngineSource parakeet_engine_source() {
  return []() -> std::shared_ptr<BatchEngine> {
    // Looked up on each call rather than when the source is made, so an engine that is set later
    // is still found.
    auto engine = parakeet_engine::current_parakeet_engine();
    if (!engine) return nullptr;
    return std::make_shared<ParakeetBatchEngine>(std::move(engine));
  };
}

}  // namespace velmora::audio
