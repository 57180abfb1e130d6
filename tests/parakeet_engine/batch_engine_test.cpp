// The shared transcription loop of import and retranscription on the real engine, with
// the generated stand-in models: the model choice loads through discovery, the loop
// transcribes crafted segments and the release after the batch frees the model.
#include <gtest/gtest.h>

#include "audio/batch/batch_engine.h"
#include "audio/batch/batch_transcription.h"
#include "audio/batch/model_release.h"
#include "audio/recording_flag.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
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

// The pieces the loop transcribes, over the segments' own samples (which outlive them).
std::vector<audio::SpeechPiece> pieces_of(const std::vector<audio::SpeechSegment>& segments) {
  std::vector<audio::SpeechPiece> pieces;
  for (const auto& s : segments) pieces.push_back({s.samples, s.start_ms, s.end_ms});
  return pieces;
}

// The stand-in catalogue for the test's length (the built-in one is back afterwards, also
// after a failed assertion), a models folder holding the good v3 stand-in, an engine over
// it and the batch roads' source of that engine.
class BatchLoopOnTheEngine : public ::testing::Test {
 protected:
  BatchLoopOnTheEngine() {
    use_standin_manifest();
    install_good_model(dir.path() / kV3);
  }
  ~BatchLoopOnTheEngine() override { restore_builtin_manifest(); }

  velmora::testing::TempDir dir;
  std::shared_ptr<ParakeetEngine> engine = std::make_shared<ParakeetEngine>(dir.path());
  const audio::BatchEngineSource engines = [engine = engine]() -> std::shared_ptr<audio::BatchEngine> {
    return std::make_shared<audio::ParakeetBatchEngine>(engine);
  };
  core::AppHandle app;  // no database: the model is named by the caller
};

TEST_F(BatchLoopOnTheEngine, LoadsTranscribesAndReleasesTheStandInModel) {
  auto ready = audio::engine_with_batch_model(audio::BatchRoad::Import, engines, kV3, app);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  EXPECT_EQ(engine->loaded_model_id.get(), std::optional<std::string>(kV3));

  const std::vector<audio::SpeechSegment> segments = {
      crafted_segment(hello_world_again_frames(), 1000.0),
      crafted_segment({}, 3000.0),  // only blanks: no text, dropped
      crafted_segment({frame({{2, 9}, {kBlank, 8}})}, 5000.0),
  };
  auto kept =
      audio::transcribe_batch_segments(audio::BatchRoad::Retranscription, ready->engine.get(), pieces_of(segments), {});
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].text, "hello world, again");
  EXPECT_EQ((*kept)[0].start_ms, 1000.0);
  EXPECT_EQ((*kept)[1].text, "world");

  ready->hold.reset();  // the run has ended: it no longer holds the engine
  audio::IS_RECORDING = true;
  audio::unload_model_after_batch(engines);
  EXPECT_TRUE(engine->loaded_model_id.get().has_value());
  audio::IS_RECORDING = false;
  audio::unload_model_after_batch(engines);
  EXPECT_FALSE(engine->loaded_model_id.get().has_value());
}

// A run holds the engine from the model choice until its result is dropped: meanwhile a
// release on anyone's behalf (another run's end, a recording's stop) keeps the model.
TEST_F(BatchLoopOnTheEngine, TheRunHoldsTheEngineUntilItEnds) {
  {
    auto ready = audio::engine_with_batch_model(audio::BatchRoad::Retranscription, engines, kV3, app);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    EXPECT_EQ(parakeet_engine_users(*engine), std::optional<std::string>("a retranscription"));
    audio::unload_model_after_batch(engines);
    EXPECT_EQ(engine->loaded_model_id.get(), std::optional<std::string>(kV3));
    auto unloaded = unload_parakeet_model_unless_used(*engine);
    ASSERT_FALSE(unloaded.has_value());
    EXPECT_EQ(unloaded.error(), "a retranscription");
    EXPECT_EQ(engine->loaded_model_id.get(), std::optional<std::string>(kV3));
    // It still transcribes.
    const std::vector<audio::SpeechSegment> segments = {crafted_segment(hello_world_again_frames(), 0.0)};
    auto kept = audio::transcribe_batch_segments(audio::BatchRoad::Retranscription, ready->engine.get(),
                                                 pieces_of(segments), {});
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(kept->size(), 1u);
  }
  EXPECT_EQ(parakeet_engine_users(*engine), std::nullopt);
  auto freed = unload_parakeet_model_unless_used(*engine);
  ASSERT_TRUE(freed.has_value());
  EXPECT_TRUE(*freed);
  auto nothing_left = unload_parakeet_model_unless_used(*engine);
  ASSERT_TRUE(nothing_left.has_value());
  EXPECT_FALSE(*nothing_left);
}

// A run that wants another model than the one a live recording transcribes with does not
// replace it (the recording's transcription would lose its model midway): it fails in
// its own words, and the recording's model stays loaded. The same model is shared.
TEST_F(BatchLoopOnTheEngine, NeverReplacesTheModelALiveRecordingHolds) {
  install_broken_encoder_model(dir.path() / kV2);
  ASSERT_TRUE(discover_parakeet_models(*engine).has_value());
  ASSERT_TRUE(load_parakeet_model(*engine, kV3).has_value());
  ParakeetEngineUse live = hold_parakeet_engine(engine, "the live transcription of the recording", kV3);

  auto other = audio::engine_with_batch_model(audio::BatchRoad::Import, engines, kV2, app);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(),
            "Failed to load model 'parakeet-tdt-0.6b-v2-int8': Parakeet model 'parakeet-tdt-0.6b-v3-int8' is in use by "
            "the live transcription of the recording; wait until it has finished or choose that model");
  EXPECT_EQ(engine->loaded_model_id.get(), std::optional<std::string>(kV3));

  auto same = audio::engine_with_batch_model(audio::BatchRoad::Import, engines, kV3, app);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(parakeet_engine_users(*engine, kV3),
            std::optional<std::string>("the live transcription of the recording and an audio import"));
}

}  // namespace
}  // namespace velmora::parakeet_engine
