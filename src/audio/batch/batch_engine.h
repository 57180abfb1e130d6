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

// A user's hold on the engine (see `BatchEngine::hold`): dropping it lets go.
using BatchEngineHold = std::shared_ptr<void>;

class BatchEngine {
 public:
  virtual ~BatchEngine() = default;
  // The identifier of the loaded model, or none.
  virtual std::optional<std::string> current_model() = 0;
  // Refreshes the engine's list of models (the list itself is not needed). Blocking.
  virtual std::expected<void, std::string> discover() = 0;
  // Verifies and loads `model_id`, replacing the loaded model, with sessions for a whole
  // file (for live work while a recording runs); refused while another user holds the
  // engine relying on the loaded model. Blocking.
  virtual std::expected<void, std::string> load(std::string_view model_id) = 0;
  // 16 kHz mono samples in, the recognised text out (untrimmed, possibly empty). Blocking.
  virtual std::expected<std::string, std::string> transcribe(std::vector<float> samples) = 0;
  // Marks the engine as used by `user` (words for messages, e.g. "an audio import"),
  // relying on `model_id`, until the returned hold is dropped. While held, `unload` on
  // anyone's behalf keeps the model and the model cannot be deleted.
  virtual BatchEngineHold hold(std::string_view user, std::string_view model_id) = 0;
  // Frees the loaded model unless someone holds the engine; then nothing is freed and
  // the answer names the holders. Nothing happens when no model is loaded. Blocking.
  virtual std::optional<std::string> unload() = 0;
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
  BatchEngineHold hold(std::string_view user, std::string_view model_id) override;
  std::optional<std::string> unload() override;

 private:
  std::shared_ptr<parakeet_engine::ParakeetEngine> engine_;
};

// The source over the process's engine slot: the slot is held only while the shared
// reference is copied out.
BatchEngineSource parakeet_engine_source();

}  // namespace velmora::audio
