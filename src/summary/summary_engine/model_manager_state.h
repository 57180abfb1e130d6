#pragma once

#include <memory>
#include <mutex>

namespace velmora::summary_engine {

class ModelManager;

// Managed state: the built-in model manager, made at start-up or on first use. Once
// filled it stays filled for the life of the process, so every command shares one
// model table, one download set and one set of cancellation flags.
struct ModelManagerState {
  mutable std::mutex mutex;
  std::shared_ptr<ModelManager> manager;  // empty until made

  // The manager held now (null when none).
  std::shared_ptr<ModelManager> get() const {
    std::lock_guard lock(mutex);
    return manager;
  }
  // Stores `made` when the state is still empty; gives the manager held afterwards (a
  // manager made meanwhile by another task wins, and `made` is dropped).
  std::shared_ptr<ModelManager> store_if_empty(std::shared_ptr<ModelManager> made) {
    std::lock_guard lock(mutex);
    if (!manager) manager = std::move(made);
    return manager;
  }
};

}  // namespace velmora::summary_engine
