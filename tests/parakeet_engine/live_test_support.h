// Pieces shared by the live transcription tests: a Parakeet engine with the stand-in
// model loaded, speech segments that the stand-in reads as words, and a faulty engine.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/transcription/engine.h"
#include "parakeet_engine/parakeet_model.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::audio::transcription::testing {

namespace pe = parakeet_engine;
using namespace std::chrono_literals;

// An engine of its own (not the process's) with the good stand-in loaded as v3.
inline std::shared_ptr<pe::ParakeetEngine> engine_with_model(const pe::testing::fs::path& dir) {
  auto engine = std::make_shared<pe::ParakeetEngine>(dir);
  auto model = pe::load_parakeet_model_files(pe::testing::kGoodModel, true);
  if (!model) throw std::runtime_error(model.error().describe());
  engine->loaded_model.lock()->emplace(std::move(*model));
  *engine->loaded_model_id.lock() = pe::testing::kV3;
  return engine;
}

// Stand-in audio of one word: " hello" (token 1), " world" (2) or " again" (5); none: silence.
inline std::vector<float> word_audio(int token) {
  using pe::testing::frame;
  if (token < 0) return pe::testing::audio({frame(), frame(), frame()});
  return pe::testing::audio({frame({{token, 5}}), frame()});
}

inline AudioChunk segment(std::uint64_t id, double start_s, std::vector<float> samples,
                          std::uint32_t rate = 16'000) {
  AudioChunk chunk;
  chunk.samples = std::move(samples);
  chunk.sample_rate = rate;
  chunk.timestamp = start_s;
  chunk.chunk_id = id;
  return chunk;
}

// Delegates to a real engine and throws on the transcription numbered `throw_on` (from 1).
class ThrowingEngine final : public TranscriptionEngine {
 public:
  ThrowingEngine(std::shared_ptr<TranscriptionEngine> inner, int throw_on) : inner_(std::move(inner)), throw_on_(throw_on) {}
  std::string display_name() const override { return inner_->display_name(); }
  bool is_model_loaded() const override { return inner_->is_model_loaded(); }
  std::optional<std::string> current_model() const override { return inner_->current_model(); }
  std::expected<std::string, std::string> transcribe(std::vector<float> samples) override {
    if (++calls_ == throw_on_) throw std::runtime_error("decoder state out of range");
    return inner_->transcribe(std::move(samples));
  }

 private:
  std::shared_ptr<TranscriptionEngine> inner_;
  int throw_on_;
  std::atomic<int> calls_{0};
};

}  // namespace velmora::audio::transcription::testing
