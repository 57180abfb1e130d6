// Users of the speech engine: the live transcription of a recording and the whole-file
// transcriptions (import, retranscription) each hold the engine while they rely on its
// loaded model. While a hold lives, the end of another user does not unload the model
// and the model's files are not deleted; both answer with the holder's name instead.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parakeet_engine/engine.h"

namespace velmora::parakeet_engine {

// One user's hold on the engine; dropping it (or `release`) lets go. Move-only.
class ParakeetEngineUse {
 public:
  ParakeetEngineUse() = default;
  ParakeetEngineUse(ParakeetEngineUse&& other) noexcept;
  ParakeetEngineUse& operator=(ParakeetEngineUse&& other) noexcept;
  ParakeetEngineUse(const ParakeetEngineUse&) = delete;
  ParakeetEngineUse& operator=(const ParakeetEngineUse&) = delete;
  ~ParakeetEngineUse() { release(); }

  bool held() const { return engine_ != nullptr; }
  void release();

 private:
  friend ParakeetEngineUse hold_parakeet_engine(std::shared_ptr<ParakeetEngine> engine, std::string user,
                                                std::string model_id);
  ParakeetEngineUse(std::shared_ptr<ParakeetEngine> engine, std::uint64_t id) : engine_(std::move(engine)), id_(id) {}

  std::shared_ptr<ParakeetEngine> engine_;
  std::uint64_t id_ = 0;
};

// Holds `engine` for `user` (words for messages, e.g. "an audio import"), relying on
// `model_id`. Waits while a model is being unloaded or deleted on someone's behalf.
ParakeetEngineUse hold_parakeet_engine(std::shared_ptr<ParakeetEngine> engine, std::string user,
                                       std::string model_id);

// The users that hold the engine, named and joined ("an audio import and the live
// transcription of the recording"), or none. With `model_id`, only those relying on
// that model.
std::optional<std::string> describe_engine_users(const EngineUses& uses,
                                                 std::optional<std::string_view> model_id = std::nullopt);
std::optional<std::string> parakeet_engine_users(const ParakeetEngine& engine,
                                                 std::optional<std::string_view> model_id = std::nullopt);

// Frees the loaded model unless a user holds the engine. True when a model was loaded
// and freed, false when none was loaded; the holders' names (`describe_engine_users`)
// when it is held, and nothing is freed. No new hold is taken while it unloads.
// Blocking (waits for a running transcription).
std::expected<bool, std::string> unload_parakeet_model_unless_used(ParakeetEngine& engine);

}  // namespace velmora::parakeet_engine
