/*
 * Gets a Parakeet model ready for live transcription and wraps it in the engine that transcribes.
 * Validation comes first: it creates the engine, picks and loads a model, and returns a use that
 * holds it. The caller then passes that use to `set_up_live_engine`, which checks that the model
 * is still loaded and stores the use in the new transcription engine. Failures are returned as
 * text, while a missing or unsuitable configuration just leads to an automatic choice.
 */
#include "audio/transcription/engine.h"

#include <utility>

#include "core/log.h"
#include "database/app_state.h"
#include "database/transcript_config.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/engine_transcription.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"

namespace velmora::audio::transcription {
namespace {

constexpr const char* kEngineTarget = "app_lib::audio::transcription::engine";

namespace pe = parakeet_engine;

std::expected<pe::ParakeetEngineUse, std::string> choose_and_load(core::AppHandle& app,
                                                                  const std::shared_ptr<pe::ParakeetEngine>& shared) {
  pe::ParakeetEngine& engine = *shared;
  // A model that is already loaded wins over the configured one: the configuration is not read at
  // all in that case. Taking the hold and testing for a model are one call, so there is no gap
  // between them.
  if (auto held = pe::hold_loaded_parakeet_model(shared, kLiveTranscriptionUser)) {
    VL_INFO(kEngineTarget, "Parakeet model already loaded: {}", held->model_id());
    return std::move(*held);
  }

  std::optional<std::string> configured;
  // Starts as an error so that a missing database state takes the same path as a failed read: a
  // warning, then the automatic choice.
  std::expected<database::TranscriptConfig, std::string> config = std::unexpected(std::string("Database not initialized"));
  if (auto state = app.state.get<database::AppState>()) config = database::get_transcript_config(app, *state);
  if (!config) {
    VL_WARN(kEngineTarget, "Failed to get transcript config from API: {}, will auto-select Parakeet model", config.error());
  } else {
    VL_INFO(kEngineTarget, "Got transcript config from API - provider: {}, model: {}", config->provider, config->model);
    // Both conditions are needed: another provider's model name means nothing to this engine, and
    // an empty name could match no model.
    if (config->provider == "parakeet" && !config->model.empty()) {
      VL_INFO(kEngineTarget, "Using user's configured Parakeet model: {}", config->model);
      configured = config->model;
    } else {
      VL_INFO(kEngineTarget, "API config uses non-Parakeet provider ({}) or empty model, will auto-select", config->provider);
    }
  }

  auto models = pe::discover_parakeet_models(engine);
  if (!models) return std::unexpected("Failed to discover Parakeet models: " + models.error());
  std::vector<pe::ParakeetModelInfo> available;
  for (auto& model : *models) {
    // Models in any other state are dropped here, so the choice below, the configured model
    // included, is made among those that can be loaded now.
    if (model.status.kind == pe::ParakeetModelStatus::Kind::Available) available.push_back(std::move(model));
  }
  if (available.empty()) {
    return std::unexpected(
        std::string("No Parakeet models are available. Please download a model to enable fast transcription."));
  }

  std::optional<std::string> chosen;
  if (configured) {
    for (const auto& model : available) {
      // The name must match exactly. A configured model that is not available is no error;
      // `chosen` stays empty and the fallback below takes over.
      if (model.name == *configured) chosen = model.name;
    }
    if (chosen) {
      VL_INFO(kEngineTarget, "Loading user's configured Parakeet model: {}", *chosen);
    } else {
      VL_WARN(kEngineTarget, "Configured Parakeet model '{}' not found, falling back to first available int8 model",
              *configured);
    }
  } else {
    VL_INFO(kEngineTarget, "No configured model, loading first available int8 Parakeet model");
  }
  if (!chosen) {
    for (const auto& model : available) {
      // The order of discovery decides between several Int8 models: the first one is taken.
      if (model.quantization == pe::QuantizationType::Int8) {
        chosen = model.name;
        break;
      }
    }
  }
  if (!chosen) {
    // Every catalogue model is Int8; an available model of another kind is still usable.
    chosen = available.front().name;
  }

  // Loads and holds in one call, under the same user as the hold above, so the caller gets the
  // same kind of use whether or not the model was loaded before.
  auto loaded = pe::load_and_hold_parakeet_model(shared, kLiveTranscriptionUser, *chosen, pe::SessionWorkload::Live);
  if (!loaded) return std::unexpected("Failed to load Parakeet model " + *chosen + ": " + loaded.error());
  return std::move(*loaded);
}

}  // namespace

std::expected<std::string, std::string> ParakeetTranscriptionEngine::transcribe(std::vector<float> samples) {
  // The samples are moved on, which spares a copy of the audio for each call.
  return pe::transcribe_with_parakeet(*engine_, std::move(samples));
}

// Takes over `use`. The checks come before it is handed on, so on an error it is destroyed with
// the parameter and the caller must validate again.
std::expected<std::shared_ptr<TranscriptionEngine>, std::string> set_up_live_engine(pe::ParakeetEngineUse use) {
  VL_INFO(kEngineTarget, "🦜 Initializing Parakeet transcription engine");
  auto engine = pe::current_parakeet_engine();
  if (!engine) {
    return std::unexpected(std::string("Parakeet engine not initialized. This should not happen after validation."));
  }
  if (!is_parakeet_model_loaded(*engine)) {
    return std::unexpected(
        std::string("Parakeet engine initialized but no model loaded. This should not happen after validation."));
  }
  const std::optional<std::string> model = get_current_parakeet_model(*engine);
  VL_INFO(kEngineTarget, "✅ Parakeet model '{}' already loaded", model.value_or("unknown"));
  return std::make_shared<ParakeetTranscriptionEngine>(std::move(engine), std::move(use));
}

std::expected<pe::ParakeetEngineUse, std::string> validate_transcription_engine(core::AppHandle& app) {
  VL_INFO(kEngineTarget, "🔍 Validating Parakeet model...");
  if (auto created = pe::init_parakeet_engine(); !created) {
    VL_WARN(kEngineTarget, "❌ Failed to initialize Parakeet engine: {}", created.error());
    return std::unexpected("Failed to initialize Parakeet speech recognition: " + created.error());
  }
  // Stands as the result if no engine is found after the initialisation; otherwise the outcome of
  // the choice replaces it.
  std::expected<pe::ParakeetEngineUse, std::string> outcome =
      std::unexpected(std::string("Parakeet engine not initialized"));
  if (auto engine = pe::current_parakeet_engine()) outcome = choose_and_load(app, engine);
  if (!outcome) {
    VL_WARN(kEngineTarget, "❌ Parakeet model validation failed: {}", outcome.error());
    return std::unexpected(outcome.error());
  }
  VL_INFO(kEngineTarget, "✅ Parakeet model validation successful: {} is ready", outcome->model_id());
  // The hold travels with the result: the caller has to keep it and pass it on for the model to
  // stay claimed for live use.
  return outcome;
}

}  // namespace velmora::audio::transcription
