// Freeing the speech model after a whole-file transcription.
#pragma once

#include "audio/batch/batch_engine.h"

namespace velmora::audio {

// Unloads the speech engine's model unless a recording runs (`IS_RECORDING`, read once),
// in which case it logs "Skipping model unload after batch: recording in progress" and
// keeps it, or unless another user holds the engine (the model is kept, and the log
// names the holder). Without an engine nothing happens. Waits for a transcription that holds the
// model to end: call it from blocking work. Never fails.
void unload_model_after_batch();
// The same for the engine that `engines` hands out.
void unload_model_after_batch(const BatchEngineSource& engines);

}  // namespace velmora::audio
