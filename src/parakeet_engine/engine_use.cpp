/*
 * Keeps a table of holds inside the engine, each under its own id, and ties every entry to a
 * handle that erases it on release, on overwrite and at its end. Adding a hold, listing the
 * holders and unloading go through the table's lock, so the check for holders and the unload act
 * as one step.
 */
#include "parakeet_engine/engine_use.h"

#include <utility>
#include <vector>

#include "parakeet_engine/model_lifecycle.h"

namespace velmora::parakeet_engine {

ParakeetEngineUse::ParakeetEngineUse(ParakeetEngineUse&& other) noexcept
    : engine_(std::move(other.engine_)), id_(std::exchange(other.id_, 0)) {}

ParakeetEngineUse& ParakeetEngineUse::operator=(ParakeetEngineUse&& other) noexcept {
  if (this != &other) {
    // Without this the old entry would stay in the table with no handle left to erase it.
    release();
    engine_ = std::move(other.engine_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ParakeetEngineUse::release() {
  // Emptying `engine_` first makes a repeated release return early. The local pointer keeps the
  // engine, and the lock in it, alive through the erase.
  std::shared_ptr<ParakeetEngine> engine = std::exchange(engine_, nullptr);
  if (!engine) return;
  engine->uses.lock()->holds.erase(std::exchange(id_, 0));
}

ParakeetEngineUse hold_parakeet_engine(std::shared_ptr<ParakeetEngine> engine, std::string user,
                                       std::string model_id) {
  std::uint64_t id = 0;
  {
    auto uses = engine->uses.lock();
    id = uses->next++;
    uses->holds.emplace(id, EngineUses::Hold{std::move(user), std::move(model_id)});
  }
  return ParakeetEngineUse(std::move(engine), id);
}

std::optional<std::string> describe_engine_users(const EngineUses& uses, std::optional<std::string_view> model_id) {
  std::vector<std::string> names;
  for (const auto& [id, hold] : uses.holds) {
    if (model_id && hold.model_id != *model_id) continue;
    bool named = false;
    // Several holds of one user give one name.
    for (const auto& name : names) named = named || name == hold.user;
    if (!named) names.push_back(hold.user);
  }
  if (names.empty()) return std::nullopt;
  std::string text = names.front();
  // Three names become "A, B and C", two "A and B".
  for (std::size_t i = 1; i < names.size(); ++i) text += (i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

std::optional<std::string> parakeet_engine_users(const ParakeetEngine& engine,
                                                 std::optional<std::string_view> model_id) {
  return describe_engine_users(*engine.uses.read(), model_id);
}

std::expected<bool, std::string> unload_parakeet_model_unless_used(ParakeetEngine& engine) {
  auto uses = engine.uses.lock();
  // Takes the table already locked, since `parakeet_engine_users` would lock it again.
  if (auto users = describe_engine_users(*uses)) return std::unexpected(std::move(*users));
  return unload_parakeet_model(engine);
}

}  // namespace velmora::parakeet_engine
