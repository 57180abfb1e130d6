// Importing a spoken file on the real speech engine, through the start command: the
// generated "metronome" stand-in hears 80 ms frames and answers " hello" with "move on
// 4 frames" at every step, so a transcript holds one word per 4 frames of speech.
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "audio/batch/batch_engine.h"
#include "audio/batch/batch_test_support.h"
#include "audio/import/audio_import.h"
#include "audio/import/import_commands.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/standin_support.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
namespace pe = velmora::parakeet_engine;
using velmora::testing::BatchApp;
using velmora::testing::TempDir;

// Fulfils `gone` when the last copy of it is destroyed: the copy captured by the import
// thread goes when that thread ends.
struct LastCopy {
  std::promise<void> gone;
  ~LastCopy() { gone.set_value(); }
};

// The words of `text`; those other than "hello" are counted in `others` too.
std::size_t count_words(const std::string& text, std::size_t& others) {
  std::istringstream in(text);
  std::size_t words = 0;
  for (std::string word; in >> word; ++words) {
    if (word != "hello") ++others;
  }
  return words;
}

TEST(ImportOnTheSpeechEngine, SpokenFileGivesOneWordPerFourFrames) {
  velmora::testing::clear_batch_flags();
  TempDir dir;
  const fs::path source = velmora::testing::speech_file(
      dir.path() / "talk.wav", {"The budget review is on Monday.", "Send the numbers by noon."}, {"-c:a", "pcm_s16le"},
      /*min_seconds=*/10.0);
  pe::testing::use_metronome_manifest();
  struct RestoreManifest {
    ~RestoreManifest() { pe::testing::restore_builtin_manifest(); }
  } restore;
  pe::testing::install_model_set(pe::testing::kMetronomeModel, dir.path() / "parakeet" / pe::testing::kV3);

  BatchApp batch(dir.path());
  const fs::path recordings = dir.path() / "recordings";
  {
    auto engine = std::make_shared<pe::ParakeetEngine>(dir.path() / "parakeet");
    auto last_copy = std::make_shared<LastCopy>();
    std::future<void> thread_done = last_copy->gone.get_future();
    BatchServices services = velmora::testing::scripted_services(nullptr, recordings);
    services.engines = [engine, last_copy]() -> std::shared_ptr<BatchEngine> {
      return std::make_shared<ParakeetBatchEngine>(engine);
    };
    last_copy.reset();

    auto started = start_import_audio_command(
        batch.app, services, ImportRequest{.source_path = source.string(), .title = "Metronome", .language = "en"});
    ASSERT_TRUE(started.has_value()) << started.error();
    services = {};
    const auto outcome =
        batch.events->wait_for("import-complete", 1, velmora::testing::scaled(std::chrono::minutes(5)));
    // The task's thread has let go of the application before the test takes it down.
    ASSERT_EQ(thread_done.wait_for(velmora::testing::scaled(std::chrono::minutes(1))), std::future_status::ready);
    ASSERT_EQ(outcome.size(), 1u) << core::Json(batch.event_names()).dump();
  }

  fs::path folder;
  for (const auto& entry : fs::directory_iterator(recordings)) folder = entry.path();
  const core::Json transcripts = core::Json::parse(velmora::testing::read_file(folder / "transcripts.json"));
  ASSERT_GT(transcripts["segments"].size(), 0u) << transcripts.dump();
  EXPECT_EQ(batch.scalar("SELECT count(*) FROM transcripts"), std::to_string(transcripts["segments"].size()));
  std::size_t words = 0;
  std::size_t other_words = 0;
  double seconds = 0.0;
  for (const auto& segment : transcripts["segments"]) {
    const std::size_t segment_words = count_words(segment["text"].get<std::string>(), other_words);
    const double duration = segment["audio_end_time"].get<double>() - segment["audio_start_time"].get<double>();
    // One word on frames 0, 4, 8, ... of the segment's whole 80 ms frames.
    const std::size_t frames =
        static_cast<std::size_t>(std::llround(duration * 16000.0)) / pe::testing::kMetronomeFrameSamples;
    EXPECT_EQ(segment_words, (frames + 3) / 4) << segment.dump();
    words += segment_words;
    seconds += duration;
  }
  EXPECT_EQ(other_words, 0u) << transcripts.dump();
  // 12.5 frames a second: about 3 words a second of speech, where ten tokens on every
  // frame would be 125.
  const double rate = static_cast<double>(words) / seconds;
  EXPECT_GE(rate, 2.5) << words << " words in " << seconds << " s";
  EXPECT_LE(rate, 4.5) << words << " words in " << seconds << " s";
}

}  // namespace
}  // namespace velmora::audio
