// Users of the speech engine: the live transcription of a recording and the whole-file
// transcriptions (import, retranscription) each hold the engine while they rely on its
// loaded model. While a hold lives, the end of another user does not unload the model,
// another user's load does not replace it and the model's files are not deleted; each
// answers with the holder's name instead. These changes of the model and the taking of a
// hold happen under the engine's `uses` lock, so a hold taken on the loaded model keeps
// exactly that model.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parakeet_engine/catalogue/engine.h"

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
  // The model the holder relies on ("" when none was named).
  const std::string& model_id() const { return model_id_; }
  void release();

 private:
  friend ParakeetEngineUse add_engine_hold(std::shared_ptr<ParakeetEngine> engine, EngineUses& uses,
                                           std::string user, std::string model_id);
  ParakeetEngineUse(std::shared_ptr<ParakeetEngine> engine, std::uint64_t id, std::string model_id)
      : engine_(std::move(engine)), id_(id), model_id_(std::move(model_id)) {}

  std::shared_ptr<ParakeetEngine> engine_;
  std::uint64_t id_ = 0;
  std::string model_id_;
};

// Holds `engine` for `user` (words for messages, e.g. "an audio import"), relying on
// `model_id`. Waits while a model is being loaded, unloaded or deleted on someone's behalf.
ParakeetEngineUse hold_parakeet_engine(std::shared_ptr<ParakeetEngine> engine, std::string user,
                                       std::string model_id);

// Holds `engine` for `user` relying on the model loaded now, in one step with the look
// at which model that is; none when no model is loaded. Waits as `hold_parakeet_engine`.
std::optional<ParakeetEngineUse> hold_loaded_parakeet_model(std::shared_ptr<ParakeetEngine> engine,
                                                            std::string user);

// `load_parakeet_model` (model_lifecycle.h), refused when it would replace a loaded model
// that someone relies on: "Parakeet model '{loaded}' is in use by {holders}; wait until it
// has finished or choose that model". The look at the holders and the load are one step:
// no hold is taken meanwhile. Blocking, as the load.
std::expected<void, std::string> load_parakeet_model_unless_used(ParakeetEngine& engine, std::string_view model_id,
                                                                 SessionWorkload workload = SessionWorkload::Live);

// The same, and on success holds `engine` for `user` relying on `model_id`, taken in that
// same step so that nobody unloads or replaces the model in between.
std::expected<ParakeetEngineUse, std::string> load_and_hold_parakeet_model(
    std::shared_ptr<ParakeetEngine> engine, std::string user, std::string_view model_id,
    SessionWorkload workload = SessionWorkload::Live);

// The loaded model's id; only when none is loaded, `load_parakeet_model(model_id)` and
// `model_id`. The look and the load are one step under the engine's hold lock, so a
// model that another user loaded (and may hold) since the caller last looked is kept and
// answered, never replaced. Errors are the load's. Blocking, as the load.
std::expected<std::string, std::string> load_parakeet_model_unless_loaded(
    ParakeetEngine& engine, std::string_view model_id, SessionWorkload workload = SessionWorkload::Live);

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
