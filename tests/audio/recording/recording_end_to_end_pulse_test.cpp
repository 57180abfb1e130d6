// A whole recording from real (virtual) devices: spoken speech is played into the
// virtual microphone of a PulseAudio server of this test's own while the recording
// manager records it in the live mode; the stop's capture side and the final save then
// turn the meeting folder into a finished one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "audio/log_capture.h"
#include "audio/pulse_test_support.h"
#include "audio/recording/recording_manager_rig.h"
#include "audio/saving/finalisation.h"
#include "audio/saving/saver_test_support.h"
#include "audio/recording/transcript_listener.h"
#include "audio/transcription/transcript_events.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;

// The loudest 100 ms of `samples`, as RMS.
double loudest_stretch(const std::vector<float>& samples) {
  double best = 0.0;
  for (std::size_t at = 0; at + 4'800 <= samples.size(); at += 4'800) {
    best = std::max(best, testing::rms(std::vector<float>(samples.begin() + at, samples.begin() + at + 4'800)));
  }
  return best;
}

// A transcript update for a speech segment, as the live worker would send it.
core::Json update_for(const AudioChunk& segment, std::uint64_t sequence) {
  transcription::TranscriptUpdate u;
  u.text = "segment " + std::to_string(sequence);
  u.timestamp = "10:00:00";
  u.sequence_id = sequence;
  u.audio_start_time = segment.timestamp;
  u.duration = static_cast<double>(segment.samples.size()) / 16'000.0;
  u.audio_end_time = u.audio_start_time + u.duration;
  return transcription::to_json(u);
}

TEST(RecordingEndToEnd, SpokenSpeechBecomesAFinishedMeetingFolder) {
  if (!std::getenv("VELMORA_TEST_SERVICES")) GTEST_SKIP() << "needs the test services (PulseAudio installed)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << velmora::testing::read_file(pulse.dir() / "pulse.log");
  testing::PulseClientEnv client_env(pulse.dir());
  velmora::testing::TempDir dir;
  const auto speech_only = dir / "speech.wav";
  ASSERT_TRUE(testing::write_speech(speech_only));
  // Two seconds of silence after the words keep the microphone delivering, so the
  // detector sees the speech end while the recording runs.
  const auto wav = dir / "speech-then-silence.wav";
  ASSERT_EQ(velmora::testing::run_process({testing::real_ffmpeg().string(), "-v", "error", "-i", speech_only.string(), "-af",
                                  "apad=pad_dur=2", wav.string()})
                .exit_status,
            0);
  const auto spoken = testing::probe_duration(wav);
  ASSERT_TRUE(spoken.has_value());

  RecordingManagerOptions options;
  options.saver_options.samples_per_checkpoint = 2 * 48'000;  // a checkpoint every 2 s
  options.saver_options.finder = testing::real_ffmpeg_finder();
  auto manager = RecordingManager::create(dir / "Recordings", options);
  manager->recording_saver().meeting_name.set("Weekly sync");
  auto started = manager->start(testing::input_device("Virtual_Microphone"),
                                testing::output_device("Virtual_Speakers"), true, true);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(started->has_value());
  core::Receiver<AudioChunk> segments = std::move(**started);
  EXPECT_TRUE(manager->stream_manager().has_microphone_stream());
  EXPECT_TRUE(manager->stream_manager().has_system_stream());
  auto state = manager->state();
  RecordingSaver& saver = manager->recording_saver();
  RECORDING_MANAGER.set(std::move(manager));

  {
    testing::SpeechPlayer speech(wav, "mic_feed", pulse.env());
    ASSERT_TRUE(speech.started());
    EXPECT_EQ(speech.wait(120s).exit_status, 0);
  }
  // The silence after the speech ends it, so its segment arrives while recording. The
  // listener gets an update for each, as the live worker would send them.
  std::vector<AudioChunk> live;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (live.empty() && std::chrono::steady_clock::now() < deadline) {
    if (auto segment = segments.recv_for(200ms)) live.push_back(std::move(*segment));
  }
  while (auto more = segments.try_recv()) live.push_back(std::move(*more));
  ASSERT_FALSE(live.empty()) << "no speech segment arrived";
  for (std::size_t i = 0; i < live.size(); ++i) on_transcript_update(update_for(live[i], i));
  std::size_t live_samples = 0;
  for (const auto& s : live) {
    EXPECT_EQ(s.sample_rate, 16'000u);
    live_samples += s.samples.size();
  }
  EXPECT_GE(live_samples, 16'000u) << "less than a second of speech in " << live.size() << " segments";

  // The stop as recording control runs it.
  auto taken = RECORDING_MANAGER.take();
  ASSERT_TRUE(taken);
  const auto recorded = state->active_seconds();
  ASSERT_TRUE(recorded.has_value());
  taken->stop_with_flush();
  // Speech still open at the stop was flushed into the queue; then the queue has ended.
  for (;;) {
    auto flushed = segments.try_recv();
    if (!flushed) {
      EXPECT_EQ(flushed.error(), core::RecvError::Closed) << "the transcription queue still has a sender";
      break;
    }
  }
  core::AppHandle app;
  auto events = std::make_shared<core::RecordingEventSink>();
  app.events = events;
  auto outcome = save_recording_with_transcripts(saver, app, recorded);
  ASSERT_EQ(outcome.kind, SaveOutcome::Kind::Saved) << outcome.text;

  const auto folder = *saver.meeting_folder.get();
  EXPECT_GT(saver.checkpoint_saver.get()->saver.checkpoint_count, 1u);
  const auto audio_file = folder / "audio.mp4";
  auto duration = testing::probe_duration(audio_file);
  ASSERT_TRUE(duration.has_value());
  // Everything spoken is in the file. The virtual devices deliver little while nothing
  // plays into them, so the stretches before and after the speech may come out shorter
  // than they lasted; the file is never longer than the recording.
  EXPECT_GE(*duration, *spoken - 0.5) << "spoken " << *spoken << " s, recorded " << *recorded << " s";
  EXPECT_LE(*duration, *recorded + 0.5) << "recorded " << *recorded << " s";
  EXPECT_GT(loudest_stretch(testing::decode_mono_48k(audio_file)), 0.02) << "the speech is missing from audio.mp4";

  auto meta = testing::read_json_file(folder / "metadata.json");
  EXPECT_EQ(meta["status"], "completed");
  EXPECT_EQ(meta["meeting_name"], "Weekly sync");
  EXPECT_EQ(meta["devices"]["microphone"], "Virtual_Microphone");
  EXPECT_EQ(meta["devices"]["system_audio"], "Virtual_Speakers");
  EXPECT_EQ(meta["audio_file"], "audio.mp4");

  auto transcripts = testing::read_json_file(folder / "transcripts.json");
  ASSERT_TRUE(transcripts.is_object());
  EXPECT_EQ(transcripts["total_segments"], live.size());
  EXPECT_EQ(transcripts["segments"][0]["text"], "segment 0");
  EXPECT_FALSE(std::filesystem::exists(folder / ".checkpoints"));
  EXPECT_EQ(events->events_named("recording-saved").size(), 1u);
  taken.reset();
  EXPECT_TRUE(testing::recording_threads_end());

  // Post-call mode on the same devices: no detector, no transcription queue.
  auto post_call = RecordingManager::create(dir / "Recordings", options);
  auto post_started = post_call->start(testing::input_device("Virtual_Microphone"), nullptr, false, false);
  ASSERT_TRUE(post_started.has_value()) << post_started.error();
  EXPECT_FALSE(post_started->has_value());
  post_call->stop_with_flush();
  EXPECT_EQ(testing::meeting_folders(dir / "Recordings").size(), 1u);
}

}  // namespace
}  // namespace velmora::audio
