// The speech engine as live transcription sees it, and the pre-flight check that makes
// sure a model is loaded before a live recording starts.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"

namespace velmora::audio::transcription {

// What the worker needs of an engine. Implementations are safe for concurrent use.
class TranscriptionEngine {
 public:
  virtual ~TranscriptionEngine() = default;
  // The name in the worker's log lines.
  virtual std::string display_name() const = 0;
  virtual bool is_model_loaded() const = 0;
  virtual std::optional<std::string> current_model() const = 0;
  // 16 kHz mono samples in, text out (untrimmed). Blocking.
  virtual std::expected<std::string, std::string> transcribe(std::vector<float> samples) = 0;
};

// The engine's own queries (parakeet_engine/model_lifecycle.h), as this subsystem names them.
using parakeet_engine::get_current_parakeet_model;
using parakeet_engine::is_parakeet_model_loaded;

// The process's Parakeet engine behind `TranscriptionEngine` ("Parakeet (direct)"),
// with the hold on it that the live transcription keeps as long as this object lives.
class ParakeetTranscriptionEngine final : public TranscriptionEngine {
 public:
  explicit ParakeetTranscriptionEngine(std::shared_ptr<parakeet_engine::ParakeetEngine> engine,
                                       parakeet_engine::ParakeetEngineUse use = {})
      : engine_(std::move(engine)), use_(std::move(use)) {}
  std::string display_name() const override { return "Parakeet (direct)"; }
  bool is_model_loaded() const override { return is_parakeet_model_loaded(*engine_); }
  std::optional<std::string> current_model() const override { return get_current_parakeet_model(*engine_); }
  std::expected<std::string, std::string> transcribe(std::vector<float> samples) override;

 private:
  std::shared_ptr<parakeet_engine::ParakeetEngine> engine_;
  parakeet_engine::ParakeetEngineUse use_;
};

// The name of a live recording's hold on the engine, in messages of the other users.
inline constexpr const char* kLiveTranscriptionUser = "the live transcription of the recording";

// The task's engine set-up: the process's engine with a model loaded, kept held by `use`
// (the hold the start took when it validated the model; dropped on failure) until the
// returned engine is dropped. Errors: "Parakeet engine not initialized. This should not
// happen after validation." and "Parakeet engine initialized but no model loaded. This
// should not happen after validation.".
std::expected<std::shared_ptr<TranscriptionEngine>, std::string> set_up_live_engine(
    parakeet_engine::ParakeetEngineUse use = {});

// The pre-flight check of a live recording: creates the engine when needed, keeps a
// model that is already loaded, and otherwise loads the configured Parakeet model (from
// the stored transcription settings) when it is available, else the first available
// Int8 model. On success the engine is held for the live transcription
// (`kLiveTranscriptionUser`) relying on that model, taken in one step with the look at
// the loaded model or with its load, so nobody unloads, replaces or deletes it before the
// live task takes the hold over (`set_up_live_engine`). Errors: "Failed to initialize
// Parakeet speech recognition: {}", "Parakeet engine not initialized", "Failed to
// discover Parakeet models: {}", "No Parakeet models are available. Please download a
// model to enable fast transcription.", "Failed to load Parakeet model {}: {}" (also
// when the load would replace a model another user relies on). Sends no event. Blocking
// (discovery, model loading).
std::expected<parakeet_engine::ParakeetEngineUse, std::string> validate_transcription_engine(core::AppHandle& app);

}  // namespace velmora::audio::transcription
