// The PulseAudio capture layer at its edges, each on a server of the test's own: a
// stream released from its own data callback, the sound server going away while both
// streams run, and loopback capture of a 44.1 kHz six-channel sink.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "audio/capture/audio_streams.h"
#include "audio/log_capture.h"
#include "audio/pulse_test_support.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;

// True while a record stream of a client is open on the server (the virtual sources'
// own records belong to no client: "-").
bool client_records_open(const testing::PrivatePulse& pulse) {
  auto outputs = pulse.pactl({"list", "short", "source-outputs"});
  std::istringstream lines(outputs.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\t-\t") == std::string::npos) return true;
  }
  return false;
}

template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A recording state whose capture channel the test reads.
struct Recording {
  std::shared_ptr<RecordingState> state = std::make_shared<RecordingState>();
  core::Receiver<AudioChunk> chunks;
  Recording() {
    auto [tx, rx] = core::unbounded_channel<AudioChunk>();
    *state->audio_sender.lock() = std::move(tx);
    chunks = std::move(rx);
    state->start();
  }
};

class CaptureLayerEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMORA_TEST_SERVICES")) GTEST_SKIP() << "needs the test services (PulseAudio installed)";
    ASSERT_TRUE(pulse_.ready()) << velmora::testing::read_file(pulse_.dir() / "pulse.log");
  }
  testing::PrivatePulse pulse_;
  testing::PulseClientEnv client_env_{pulse_.dir()};
};

TEST_F(CaptureLayerEdges, StreamReleasedFromItsOwnDataCallbackCloses) {
  std::mutex mutex;
  std::unique_ptr<platform::InputStream> held;
  std::atomic<bool> released{false};
  auto stream = platform::system_audio_host()->build_input_stream(
      {"virtual_speakers", platform::DataFlow::Render, "Virtual_Speakers"}, {2, 48000, platform::SampleFormat::F32},
      [&](const platform::SampleBlock&) {
        std::unique_ptr<platform::InputStream> mine;
        {
          std::lock_guard lock(mutex);
          mine = std::move(held);
        }
        if (mine) {
          mine.reset();  // on the capture thread itself: must neither hang nor crash
          released = true;
        }
      },
      [](std::string_view) {});
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play());
  {
    std::lock_guard lock(mutex);
    held = std::move(*stream);
  }
  const auto wav = pulse_.dir() / "speech.wav";
  ASSERT_TRUE(testing::write_speech(wav));
  testing::SpeechPlayer player(wav, "virtual_speakers", pulse_.env());
  ASSERT_TRUE(player.started());
  EXPECT_TRUE(wait_until([&] { return released.load(); }));
  EXPECT_TRUE(wait_until([&] { return !client_records_open(pulse_); })) << "the released stream stayed open";
}

TEST_F(CaptureLayerEdges, LostServerIsAStreamFailureAndStopStillReturns) {
  testing::LogCapture logs;
  Recording rec;
  AudioStreamManager manager(rec.state);
  ASSERT_TRUE(start_audio_streams(AudioDevice{"Virtual_Microphone (input)", AudioDeviceType::Input},
                                  AudioDevice{"Virtual_Speakers (output)", AudioDeviceType::Output}, manager));
  ASSERT_EQ(pulse_.pactl({"exit"}).exit_status, 0);

  // Each stream reports once; a stream failure is recoverable, so the recording goes on.
  // The two reports come from the two streams' threads: a report counts itself before it
  // records its kind, so the wait is for both.
  EXPECT_TRUE(wait_until([&] { return rec.state->error_count.load() >= 2 && rec.state->last_error.get().has_value(); }));
  EXPECT_EQ(rec.state->error_count.load(), 2u);
  EXPECT_EQ(rec.state->last_error.get(), AudioErrorKind::StreamFailed);
  EXPECT_TRUE(rec.state->is_recording.load());
  EXPECT_EQ(logs.count("ERROR", "app_lib::audio::pipeline", "lost the connection to the sound server"), 2u);

  stop_all_audio_streams(manager);
  EXPECT_FALSE(manager.has_microphone_stream());
  EXPECT_FALSE(manager.has_system_stream());
  EXPECT_EQ(logs.count("WARN", "app_lib::audio::stream", "Failed to pause stream before drop: "), 2u);
}

TEST_F(CaptureLayerEdges, SixChannelSinkAt44100IsCapturedAsMono48k) {
  ASSERT_FALSE(pulse_
                   .load_module({"module-null-sink", "sink_name=cd_sink", "sink_properties=device.description=CD_Sink",
                                 "rate=44100", "channels=6"})
                   .empty());
  Recording rec;
  AudioStreamManager manager(rec.state);
  ASSERT_TRUE(start_audio_streams(std::nullopt, AudioDevice{"CD_Sink (output)", AudioDeviceType::Output}, manager));
  const auto wav = pulse_.dir() / "speech.wav";
  ASSERT_TRUE(testing::write_speech(wav));
  testing::SpeechPlayer player(wav, "cd_sink", pulse_.env());
  ASSERT_TRUE(player.started());

  std::size_t loud = 0;
  std::uint64_t next_id = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (loud < 48'000 && std::chrono::steady_clock::now() < deadline) {
    auto chunk = rec.chunks.recv_for(200ms);
    if (!chunk || chunk->mark != StreamMark::None) continue;
    EXPECT_EQ(chunk->sample_rate, 48'000u);
    EXPECT_EQ(chunk->device_type, DeviceType::System);
    EXPECT_EQ(chunk->chunk_id, next_id);
    next_id = chunk->chunk_id + 1;
    if (testing::rms(chunk->samples) > 0.01) loud += chunk->samples.size();
  }
  EXPECT_GE(loud, 48'000u);
  stop_all_audio_streams(manager);
}

}  // namespace
}  // namespace velmora::audio
