// The recording manager on the in-memory capture layer: what start leaves behind in its
// successful and failing forms, and what the stop's capture side guarantees.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "audio/recording/recording_manager_rig.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using testing::input_device;
using testing::output_device;

// Samples the checkpoint saver has taken so far (written or buffered).
std::size_t samples_saved(RecordingManager& manager) {
  auto shared = manager.recording_saver().checkpoint_saver.get();
  if (!shared) return 0;
  auto lock = shared->lock_until(std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(lock.owns_lock());
  return shared->saver.buffer.size() + shared->saver.checkpoint_count * shared->saver.samples_per_checkpoint;
}

TEST(RecordingManager, StartOnTheFakeLayer) {
  struct Case {
    const char* what;
    std::optional<std::string> mic;     // name of the microphone given to start
    std::optional<std::string> system;  // name of the system device given to start
    std::optional<std::string> meeting_name;
    bool live = false;
    bool detector_fails = false;
    bool mic_fails = false;
    // What start leaves.
    std::string error;  // "" for success
    std::vector<std::string> opened;  // stream build attempts
    bool folder = false;
    std::optional<std::string> meta_mic, meta_system;  // devices in metadata.json (with a folder)
    bool recording = false;                            // the state after start
    bool saver_runs = false;                           // the saver task after start
    bool saves_audio = false;                          // mixed windows reach the checkpoint saver
    const char* log = "";                              // a log line of the recording
  };
  const Case cases[] = {
      {"the detector cannot be made", "Microphone", "Speakers", "Standup", true, true, false,
       "VAD processor creation failed: no model here", {}, true, "Microphone", "Speakers", false, false, false,
       "Failed to start audio pipeline: VAD processor creation failed: no model here"},
      {"the microphone stream fails to open", "Microphone", "Speakers", "Standup", false, false, true, "device busy",
       {"mic"}, true, "Microphone", "Speakers", true, true, false, "Failed to create microphone stream: device busy"},
      {"only a microphone", "Microphone", std::nullopt, "Standup", true, false, false, "", {"mic"}, true,
       "Microphone", std::nullopt, true, true, true, "Recording manager started successfully with 1 active streams"},
      {"both devices", "Microphone", "Speakers", "Standup", false, false, false, "", {"mic", "spk"}, true,
       "Microphone", "Speakers", true, true, true, "Recording manager started successfully with 2 active streams"},
      {"no meeting name", "Microphone", "Speakers", std::nullopt, false, false, false, "", {"mic", "spk"}, false,
       std::nullopt, std::nullopt, true, true, false, "Incremental saver not available while accumulating"},
      {"a real microphone named No Microphone", "No Microphone", std::nullopt, "Standup", false, false, false, "",
       {"nomic"}, true, "No Microphone", std::nullopt, true, true, false,
       "Post-call processing mode: live VAD/transcription disabled during recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmora::testing::LogCapture logs;
    velmora::testing::TempDir dir;
    auto host = std::make_shared<platform::FakeAudioHost>();
    auto mic_endpoint = testing::fake_microphone();
    if (c.mic_fails) mic_endpoint.build_error = "device busy";
    host->add(mic_endpoint);
    host->add(testing::fake_microphone("No Microphone", "nomic"));
    host->add(testing::fake_speakers());
    auto options = testing::fake_options(host);
    if (c.detector_fails) {
      options.make_detector = [](std::uint32_t, std::uint32_t) -> std::expected<vad::VadProcessor, std::string> {
        return std::unexpected(std::string("no model here"));
      };
    }
    const auto recordings = dir / "Recordings";
    auto manager = RecordingManager::create(recordings, options);
    if (c.meeting_name) manager->recording_saver().meeting_name.set(*c.meeting_name);

    auto started = manager->start(c.mic ? input_device(*c.mic) : nullptr,
                                  c.system ? output_device(*c.system) : nullptr, true, c.live);
    EXPECT_EQ(started ? std::string() : started.error(), c.error);
    if (started) {
      EXPECT_EQ(started->has_value(), c.live);
    }
    EXPECT_EQ(host->build_attempts(), c.opened);
    EXPECT_EQ(manager->state()->is_recording.load(), c.recording);

    auto folders = testing::meeting_folders(recordings);
    ASSERT_EQ(folders.size(), c.folder ? 1u : 0u);
    if (c.folder) {
      auto meta = testing::read_json_file(folders[0] / "metadata.json");
      ASSERT_TRUE(meta.is_object());
      EXPECT_EQ(meta["status"], "recording");
      EXPECT_EQ(meta["devices"]["microphone"], c.meta_mic ? core::Json(*c.meta_mic) : core::Json(nullptr));
      EXPECT_EQ(meta["devices"]["system_audio"], c.meta_system ? core::Json(*c.meta_system) : core::Json(nullptr));
      EXPECT_TRUE(std::filesystem::is_directory(folders[0] / ".checkpoints"));
    }
    auto& saver = manager->recording_saver();
    EXPECT_EQ(saver.recording_flag->get(), true);
    // A saver task without a sender left ends by itself; one that runs does not.
    EXPECT_EQ(saver.wait_for_saver_task_end(std::chrono::steady_clock::now() + (c.saver_runs ? 100ms : 30s)),
              !c.saver_runs);

    if (started) {
      for (auto& stream : host->streams()) testing::deliver_tone(*stream, 1.0, stream->config().channels);
      manager->stop_with_flush();
      EXPECT_TRUE(saver.wait_for_saver_task_end(std::chrono::steady_clock::now() + 30s));
      EXPECT_EQ(samples_saved(*manager) > 0, c.saves_audio) << samples_saved(*manager);
    }
    bool logged = false;
    for (const auto& line : logs.lines()) logged = logged || line.find(c.log) != std::string::npos;
    EXPECT_TRUE(logged) << c.log;
    manager.reset();
    // Whatever start spawned ends once the manager is gone.
    EXPECT_TRUE(testing::recording_threads_end());
    for (auto& stream : host->streams()) EXPECT_TRUE(stream->released());
  }
}

TEST(RecordingManager, StopWithFlushSendsTheOpenSpeechAndEndsThePipeline) {
  velmora::testing::TempDir dir;
  auto host = std::make_shared<platform::FakeAudioHost>();
  host->add(testing::fake_microphone());
  auto options = testing::fake_options(host);
  options.make_detector = testing::scripted_detector(0.9f);  // speech from the first frame on, never ending
  auto manager = RecordingManager::create(dir / "Recordings", options);
  manager->recording_saver().meeting_name.set("Flush");

  auto started = manager->start(input_device("Microphone"), nullptr, true, true);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(started->has_value());
  core::Receiver<AudioChunk>& segments = **started;
  ASSERT_EQ(host->streams().size(), 1u);
  testing::deliver_tone(*host->streams()[0], 1.5);
  // Speech that has not ended yet is never sent by itself.
  EXPECT_FALSE(segments.try_recv().has_value());

  manager->stop_with_flush();

  std::size_t samples = 0;
  std::size_t count = 0;
  while (auto segment = segments.try_recv()) {
    ++count;
    EXPECT_EQ(segment->sample_rate, 16'000u);
    samples += segment->samples.size();
  }
  EXPECT_EQ(count, 1u);
  EXPECT_GE(samples, 16'000u);  // at least 1 s of the 1.5 s delivered, at 16 kHz
  // No sender of the capture channel is left and the pipeline thread has ended.
  EXPECT_FALSE(manager->pipeline_manager().has_pipeline_task());
  EXPECT_FALSE(static_cast<bool>(manager->pipeline_manager().capture_sender()));
  EXPECT_FALSE(static_cast<bool>(manager->state()->audio_sender.get()));
  EXPECT_EQ(testing::threads_named("audio-pipeline"), 0u);
  EXPECT_FALSE(manager->state()->is_recording.load());
  EXPECT_FALSE(manager->state()->elapsed_seconds().has_value());
  EXPECT_TRUE(host->streams()[0]->released());
  EXPECT_FALSE(manager->device_monitor()->running());
  // The saver gets every window the pipeline made: 1.5 s, nothing lost at the stop.
  EXPECT_TRUE(manager->recording_saver().wait_for_saver_task_end(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(samples_saved(*manager), 72'000u);
  // The transcription queue has no sender left either.
  EXPECT_EQ(segments.try_recv().error(), core::RecvError::Closed);
}

TEST(RecordingManager, StartsOnlyOnce) {
  velmora::testing::TempDir dir;
  auto host = std::make_shared<platform::FakeAudioHost>();
  host->add(testing::fake_microphone());
  auto manager = RecordingManager::create(dir / "Recordings", testing::fake_options(host));
  ASSERT_TRUE(manager->start(input_device("Microphone"), nullptr, false, false));
  auto again = manager->start(input_device("Microphone"), nullptr, false, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Recording manager already started");
  EXPECT_EQ(host->build_attempts().size(), 1u);
}

}  // namespace
}  // namespace velmora::audio
