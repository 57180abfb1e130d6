#pragma once

#include <memory>
#include <mutex>

namespace velmora::summary_engine {

class ModelManager;

// Managed state: the built-in model manager, made at start-up or on first use.
struct ModelManagerState {
  std::mutex mutex;
  std::shared_ptr<ModelManager> manager;  // empty until made
};

}  // namespace velmora::summary_engine
