#include "audio/batch/model_release.h"

#include "audio/recording_flag.h"
#include "core/log.h"

namespace velmora::audio {

void unload_model_after_batch() { unload_model_after_batch(parakeet_engine_source()); }

void unload_model_after_batch(const BatchEngineSource& engines) {
  if (IS_RECORDING.load()) {
    VL_INFO("app_lib::audio::common", "Skipping model unload after batch: recording in progress");
    return;
  }
  // The source holds the engine slot only while it copies the reference.
  if (auto engine = engines ? engines() : nullptr) {
    if (auto users = engine->unload()) {
      VL_INFO("app_lib::audio::common", "Skipping model unload after batch: the model is in use by {}", *users);
    }
  }
}

}  // namespace velmora::audio
