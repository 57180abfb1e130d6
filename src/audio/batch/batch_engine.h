// The speech engine as the whole-file transcriptions (import and retranscription) use
// it: which model is loaded, discovery, loading and one transcription at a time.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::parakeet_engine {
struct ParakeetEngine;
}

namespace velmora::audio {

class BatchEngine {
 public:
  virtual ~BatchEngine() = default;
  // The identifier of the loaded model, or none.
  virtual std::optional<std::string> current_model() = 0;
  // Refreshes the engine's list of models (the list itself is not needed). Blocking.
  virtual std::expected<void, std::string> discover() = 0;
  // Verifies and loads `model_id`, replacing the loaded model. Blocking.
  virtual std::expected<void, std::string> load(std::string_view model_id) = 0;
  // 16 kHz mono samples in, the recognised text out (untrimmed, possibly empty). Blocking.
  virtual std::expected<std::string, std::string> transcribe(std::vector<float> samples) = 0;
  // Frees the loaded model (nothing happens when none is loaded). Blocking.
  virtual void unload() = 0;
};

// Hands out the engine for one run; null when there is none ("Parakeet engine not
// initialized").
using BatchEngineSource = std::function<std::shared_ptr<BatchEngine>()>;

// The process's Parakeet engine behind `BatchEngine`.
class ParakeetBatchEngine final : public BatchEngine {
 public:
  explicit ParakeetBatchEngine(std::shared_ptr<parakeet_engine::ParakeetEngine> engine) : engine_(std::move(engine)) {}
  std::optional<std::string> current_model() override;
  std::expected<void, std::string> discover() override;
  std::expected<void, std::string> load(std::string_view model_id) override;
  std::expected<std::string, std::string> transcribe(std::vector<float> samples) override;
  void unload() override;

 private:
  std::shared_ptr<parakeet_engine::ParakeetEngine> engine_;
};

// The source over the process's engine slot: the slot is held only while the shared
// reference is copied out.
BatchEngineSource parakeet_engine_source();

}  // namespace velmora::audio
