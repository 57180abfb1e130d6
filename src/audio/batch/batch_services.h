// What the whole-file transcriptions (import and retranscription) are given from
// outside: the speech engine, how ffmpeg is found, the speech detector's model and where
// imported meetings go. The program uses the defaults; tests replace pieces.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "audio/batch/batch_engine.h"
#include "audio/decoder/decode_audio_file.h"
#include "audio/vad/frame_classifier.h"

namespace velmora::audio {

struct BatchServices {
  BatchEngineSource engines = parakeet_engine_source();
  DecodeOptions decode;
  // Makes the speech detector's frame classifier for one run (unset or null: the
  // embedded model).
  std::function<std::unique_ptr<vad::FrameClassifier>()> classifier;
  // Where an import creates its meeting folder, and where the folder of a meeting that
  // is transcribed again must lie (empty: the default recordings folder of the
  // application's paths).
  std::filesystem::path recordings_folder;
};

}  // namespace velmora::audio
