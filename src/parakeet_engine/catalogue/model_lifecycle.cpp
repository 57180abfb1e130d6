/*
 * Swaps the engine's one loaded model and keeps the listed status in step with what verification
 * finds. A load goes from the listed status through the manifest entry and file verification to
 * unloading the old model, reading the new one and storing it, then its id. The model and its id
 * sit in two slots with separate locks, written model first both when loading and when unloading.
 */
#include "parakeet_engine/catalogue/model_lifecycle.h"

#include <fmt/format.h>

#include "core/log.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

std::expected<void, std::string> load_parakeet_model(ParakeetEngine& engine, std::string_view model_id,
                                                     SessionWorkload workload) {
  // Held for the whole load, so that no second load can slip in between verification, unloading
  // and storing. unload_parakeet_model does not take this mutex, which is why it can be called
  // below.
  std::lock_guard serial(engine.load_mutex);
  const std::string id(model_id);

  std::optional<ParakeetModelInfo> info;
  {
    // Copies the entry so that the list is not locked during the slow verification. The list may
    // change meanwhile, so later steps look the id up again.
    auto infos = engine.model_infos.read();
    if (auto found = infos->find(id); found != infos->end()) info = found->second;
  }
  if (!info) return std::unexpected(fmt::format("Model {} not found", id));

  using Kind = ParakeetModelStatus::Kind;
  switch (info->status.kind) {
    case Kind::Missing: return std::unexpected(fmt::format("Parakeet model {} is not downloaded", id));
    case Kind::Downloading: return std::unexpected(fmt::format("Parakeet model {} is currently downloading", id));
    case Kind::Error: return std::unexpected(fmt::format("Parakeet model {} has error: {}", id, info->status.error));
    case Kind::Corrupted:
      return std::unexpected(fmt::format("Parakeet model {} is corrupted and cannot be loaded", id));
    case Kind::Available:
    // Verifying may go on because the full verification below settles whether the files are sound.
    case Kind::Verifying: break;
  }

  auto entry = parakeet_manifest_entry(id);
  if (!entry) return std::unexpected(entry.error());
  if (auto verified = verify_parakeet_model_files(engine, id, *entry, info->path); !verified) {
    std::uint64_t found_size = directory_size(info->path);
    std::uint64_t expected_size = 0;
    for (const auto& file : entry->files) expected_size += file.size;
    auto infos = engine.model_infos.lock();
    if (auto found = infos->find(id); found != infos->end()) {
      found->second.status = ParakeetModelStatus::corrupted(found_size, expected_size);
    }
    return std::unexpected(verified.error());
  }
  {
    auto infos = engine.model_infos.lock();
    // Turns a Verifying entry into Available. An entry that has gone from the list meanwhile is
    // not added back.
    if (auto found = infos->find(id); found != infos->end()) found->second.status = ParakeetModelStatus::available();
  }
  {
    auto loaded_id = engine.loaded_model_id.read();
    // An empty id slot compares unequal to any id, so with nothing loaded the load goes on.
    if (*loaded_id == id) return {};
  }

  // Frees the old model before the new one is read, so that the two are not held in memory
  // together.
  unload_parakeet_model(engine);
  auto model = load_parakeet_model_files(info->path, info->quantization == QuantizationType::Int8, workload);
  if (!model) {
    VL_DEBUG(kEngineLogTarget, "Reading Parakeet model {} failed: {}", id, model.error().describe());
    return std::unexpected(fmt::format("Failed to load Parakeet model {}: {}", id, model.error().display()));
  }
  {
    auto loaded = engine.loaded_model.lock();
    loaded->emplace(std::move(*model));
  }
  {
    // Set only once the model is in its slot; a failed read returns earlier and leaves the id
    // empty, as the unload made it.
    auto loaded_id = engine.loaded_model_id.lock();
    *loaded_id = id;
  }
  VL_INFO(kEngineLogTarget, "Loaded integrity-verified Parakeet model '{}'", id);
  return {};
}

bool unload_parakeet_model(ParakeetEngine& engine) {
  bool was_loaded = false;
  {
    auto loaded = engine.loaded_model.lock();
    // Read under the same lock as the reset, so the answer matches what this call freed.
    was_loaded = loaded->has_value();
    loaded->reset();
  }
  {
    auto loaded_id = engine.loaded_model_id.lock();
    loaded_id->reset();
  }
  return was_loaded;
}

bool is_parakeet_model_loaded(const ParakeetEngine& engine) { return engine.loaded_model.read()->has_value(); }

std::optional<std::string> get_current_parakeet_model(const ParakeetEngine& engine) {
  return engine.loaded_model_id.get();
}

}  // namespace velmora::parakeet_engine
