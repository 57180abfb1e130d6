#include "audio/batch/model_release.h"

#include "audio/recording_flag.h"
#include "core/log.h"
#include "parakeet_engine/engine.h"
#include "parakeet_engine/model_lifecycle.h"

namespace velmora::audio {

void unload_model_after_batch() {
  if (IS_RECORDING.load()) {
    VL_INFO("app_lib::audio::common", "Skipping model unload after batch: recording in progress");
    return;
  }
  // The slot is held only while the reference is copied.
  if (auto engine = parakeet_engine::current_parakeet_engine()) parakeet_engine::unload_parakeet_model(*engine);
}

}  // namespace velmora::audio
