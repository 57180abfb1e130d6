// The shared transcription loop of import and retranscription on the real engine, with
// the generated stand-in models: the model choice loads through discovery, the loop
// transcribes crafted segments and the release after the batch frees the model.
#include <gtest/gtest.h>

#include "audio/batch/batch_engine.h"
#include "audio/batch/batch_transcription.h"
#include "audio/batch/model_release.h"
#include "audio/recording_flag.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::parakeet_engine {
namespace {

using namespace testing;

// A 16 kHz segment holding `frames`, padded with blank frames to at least 0.1 s.
audio::SpeechSegment crafted_segment(std::vector<std::vector<float>> frames, double start_ms) {
  while (frames.size() * kFrameWidth < audio::kMinTranscribedSamples) frames.push_back(frame());
  audio::SpeechSegment segment;
  segment.samples = audio(frames);
  segment.start_ms = start_ms;
  segment.end_ms = start_ms + static_cast<double>(segment.samples.size()) / 16.0;
  segment.confidence = 0.9f;
  return segment;
}

TEST(BatchLoopOnTheEngine, LoadsTranscribesAndReleasesTheStandInModel) {
  use_standin_manifest();
  velmora::testing::TempDir dir;
  install_good_model(dir.path() / kV3);
  auto engine = std::make_shared<ParakeetEngine>(dir.path());
  const audio::BatchEngineSource engines = [engine]() -> std::shared_ptr<audio::BatchEngine> {
    return std::make_shared<audio::ParakeetBatchEngine>(engine);
  };
  core::AppHandle app;  // no database: the model is named by the caller

  auto ready = audio::engine_with_batch_model(audio::BatchRoad::Import, engines, kV3, app);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  EXPECT_EQ(engine->loaded_model_id.get(), std::optional<std::string>(kV3));

  const std::vector<audio::SpeechSegment> segments = {
      crafted_segment(hello_world_again_frames(), 1000.0),
      crafted_segment({}, 3000.0),  // only blanks: no text, dropped
      crafted_segment({frame({{2, 9}, {kBlank, 8}})}, 5000.0),
  };
  auto kept = audio::transcribe_batch_segments(audio::BatchRoad::Retranscription, ready->get(), segments, {});
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].text, "hello world, again");
  EXPECT_EQ((*kept)[0].start_ms, 1000.0);
  EXPECT_EQ((*kept)[1].text, "world");

  audio::IS_RECORDING = true;
  audio::unload_model_after_batch(engines);
  EXPECT_TRUE(engine->loaded_model_id.get().has_value());
  audio::IS_RECORDING = false;
  audio::unload_model_after_batch(engines);
  EXPECT_FALSE(engine->loaded_model_id.get().has_value());
  restore_builtin_manifest();
}

}  // namespace
}  // namespace velmora::parakeet_engine
