/*
 * Records who relies on the loaded model and refuses loads and unloads that would take it from
 * them. A hold is an entry in the engine's `uses` list plus a movable handle that erases the entry
 * on release. Functions that check the list and then change the model keep its lock across both
 * steps, so no new hold can slip in between. While such a load runs, other calls that need the
 * list wait.
 */
#include "parakeet_engine/catalogue/engine_use.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "parakeet_engine/catalogue/model_lifecycle.h"

namespace velmora::parakeet_engine {

// Adds a hold to `uses`, the engine's hold list, whose lock the caller holds.
ParakeetEngineUse add_engine_hold(std::shared_ptr<ParakeetEngine> engine, EngineUses& uses, std::string user,
                                  std::string model_id) {
  // Numbers count up from 1, which leaves 0 for a handle that has no hold.
  const std::uint64_t id = uses.next++;
  uses.holds.emplace(id, EngineUses::Hold{std::move(user), model_id});
  return ParakeetEngineUse(std::move(engine), id, std::move(model_id));
}

namespace {

// The refusal of a load that would replace a model others rely on; the engine's `uses`
// lock is held by the caller.
std::expected<void, std::string> check_replaceable(ParakeetEngine& engine, const EngineUses& uses,
                                                   std::string_view model_id) {
  auto loaded = get_current_parakeet_model(engine);
  // Asking for the model already in memory replaces nothing and passes even when it has users.
  // With A loaded and held, a request for A goes on and one for B is refused.
  if (!loaded || *loaded == model_id) return {};
  if (auto users = describe_engine_users(uses, *loaded)) {
    return std::unexpected(
        fmt::format("Parakeet model '{}' is in use by {}; wait until it has finished or choose that model", *loaded,
                    *users));
  }
  return {};
}

}  // namespace

ParakeetEngineUse::ParakeetEngineUse(ParakeetEngineUse&& other) noexcept
    : engine_(std::move(other.engine_)), id_(std::exchange(other.id_, 0)), model_id_(std::move(other.model_id_)) {}

ParakeetEngineUse& ParakeetEngineUse::operator=(ParakeetEngineUse&& other) noexcept {
  if (this != &other) {
    // The handle's own hold must end before its fields are overwritten, or the entry would stay in
    // the list with no handle to erase it. The self-check above keeps a move onto itself from
    // ending the hold.
    release();
    engine_ = std::move(other.engine_);
    id_ = std::exchange(other.id_, 0);
    model_id_ = std::move(other.model_id_);
  }
  return *this;
}

void ParakeetEngineUse::release() {
  // Emptying the member first makes a second release do nothing. The local reference keeps the
  // engine alive until its `uses` lock has been let go, even if this was the last one.
  std::shared_ptr<ParakeetEngine> engine = std::exchange(engine_, nullptr);
  if (!engine) return;
  engine->uses.lock()->holds.erase(std::exchange(id_, 0));
}

ParakeetEngineUse hold_parakeet_engine(std::shared_ptr<ParakeetEngine> engine, std::string user,
                                       std::string model_id) {
  // Taken before `engine` is moved into the handle, since the lock must be reached through the
  // object and not through an emptied pointer.
  ParakeetEngine& target = *engine;
  auto uses = target.uses.lock();
  return add_engine_hold(std::move(engine), *uses, std::move(user), std::move(model_id));
}

std::optional<ParakeetEngineUse> hold_loaded_parakeet_model(std::shared_ptr<ParakeetEngine> engine,
                                                            std::string user) {
  ParakeetEngine& target = *engine;
  auto uses = target.uses.lock();
  // The look and the new entry share one lock, so an unload that checks for users cannot come
  // between them.
  auto loaded = get_current_parakeet_model(target);
  if (!loaded) return std::nullopt;
  return add_engine_hold(std::move(engine), *uses, std::move(user), std::move(*loaded));
}

std::expected<void, std::string> load_parakeet_model_unless_used(ParakeetEngine& engine, std::string_view model_id,
                                                                 SessionWorkload workload) {
  // No hold is added, so once this returns another load may replace the model;
  // `load_and_hold_parakeet_model` is for callers that need it to stay.
  auto uses = engine.uses.lock();
  if (auto free = check_replaceable(engine, *uses, model_id); !free) return free;
  return load_parakeet_model(engine, model_id, workload);
}

std::expected<ParakeetEngineUse, std::string> load_and_hold_parakeet_model(std::shared_ptr<ParakeetEngine> engine,
                                                                          std::string user, std::string_view model_id,
                                                                          SessionWorkload workload) {
  ParakeetEngine& target = *engine;
  auto uses = target.uses.lock();
  if (auto free = check_replaceable(target, *uses, model_id); !free) return std::unexpected(std::move(free.error()));
  if (auto loaded = load_parakeet_model(target, model_id, workload); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  // Added only after the load has succeeded, so a failure leaves no entry behind, and still under
  // the same lock, so the model cannot be claimed for replacement first.
  return add_engine_hold(std::move(engine), *uses, std::move(user), std::string(model_id));
}

std::expected<std::string, std::string> load_parakeet_model_unless_loaded(ParakeetEngine& engine,
                                                                          std::string_view model_id,
                                                                          SessionWorkload workload) {
  auto uses = engine.uses.lock();
  // Whichever model is loaded will do, even if it is not `model_id`; the returned id tells the
  // caller which one it got.
  if (auto loaded = get_current_parakeet_model(engine)) return std::move(*loaded);
  if (auto loaded = load_parakeet_model(engine, model_id, workload); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  return std::string(model_id);
}

std::optional<std::string> describe_engine_users(const EngineUses& uses, std::optional<std::string_view> model_id) {
  std::vector<std::string> names;
  for (const auto& [id, hold] : uses.holds) {
    // Without a `model_id` every hold counts, whatever model it relies on.
    if (model_id && hold.model_id != *model_id) continue;
    bool named = false;
    // A user with several holds is named once, at the place of the lowest-numbered one.
    for (const auto& name : names) named = named || name == hold.user;
    if (!named) names.push_back(hold.user);
  }
  if (names.empty()) return std::nullopt;
  std::string text = names.front();
  // Two names give "a and b", three give "a, b and c".
  for (std::size_t i = 1; i < names.size(); ++i) text += (i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

std::optional<std::string> parakeet_engine_users(const ParakeetEngine& engine,
                                                 std::optional<std::string_view> model_id) {
  // The read lock lasts until the call has returned, and the answer is a string of its own, so
  // nothing refers to the list afterwards.
  return describe_engine_users(*engine.uses.read(), model_id);
}

std::expected<bool, std::string> unload_parakeet_model_unless_used(ParakeetEngine& engine) {
  auto uses = engine.uses.lock();
  // The error is just the list of users, not a sentence, so the caller has to word the refusal. A
  // hold on any model is enough to refuse.
  if (auto users = describe_engine_users(*uses)) return std::unexpected(std::move(*users));
  return unload_parakeet_model(engine);
}

}  // namespace velmora::parakeet_engine
