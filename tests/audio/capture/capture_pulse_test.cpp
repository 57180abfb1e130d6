// Capture from real (virtual) PulseAudio devices: speech played into the virtual
// speakers and into the virtual microphone's feed reaches the capture channel.
#include <gtest/gtest.h>

#include <map>

#include "audio/capture/audio_streams.h"
#include "audio/pulse_test_support.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;

// What was seen of one role's chunks. The two flags start true and, once false, stay false, so a
// single bad chunk anywhere in the run is still visible at the end.
struct RoleStats {
  std::size_t chunks = 0;
  std::size_t loud_samples = 0;  // samples in chunks whose RMS is clearly above silence
  // The id expected next; the first chunk must carry 0.
  std::uint64_t next_id = 0;
  bool ids_in_order = true;
  bool all_48k = true;
};

// Reads chunks until each role has `wanted` loud samples or the deadline passes (an
// idle null sink delivers late and in bursts, so never for a fixed time).
std::map<DeviceType, RoleStats> read_until_loud(core::Receiver<AudioChunk>& chunks, std::vector<DeviceType> roles,
                                                std::size_t wanted, std::chrono::seconds limit = 40s) {
  std::map<DeviceType, RoleStats> stats;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Looking a role up creates its entry with zero counts, so a role that never delivers counts as
  // not done rather than being overlooked.
  auto done = [&] {
    for (auto role : roles) {
      if (stats[role].loud_samples < wanted) return false;
    }
    return true;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // The short wait lets the loop look at the deadline again even when no chunk arrives.
    auto chunk = chunks.recv_for(200ms);
    // Stream marks are passed over: they carry no audio and must not enter the counts or the id
    // check.
    if (!chunk || chunk->mark != StreamMark::None) continue;
    RoleStats& s = stats[chunk->device_type];
    s.chunks += 1;
    // With ids 0, 1, 3 the flag falls at 3, where 2 was expected; the expectation then moves on to
    // 4.
    s.ids_in_order = s.ids_in_order && chunk->chunk_id == s.next_id;
    s.next_id = chunk->chunk_id + 1;
    s.all_48k = s.all_48k && chunk->sample_rate == 48000;
    // Loudness is judged for the whole chunk, so quiet samples within a loud chunk count too.
    if (testing::rms(chunk->samples) > 0.01) s.loud_samples += chunk->samples.size();
  }
  return stats;
}

TEST(PulseCapture, SpeechReachesTheCaptureChannelFromSpeakersAndMicrophone) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server";
  velmora::testing::TempDir dir;
  testing::PulseClientEnv client_env(dir);
  const auto wav = dir / "speech.wav";
  ASSERT_TRUE(testing::write_speech(wav));

  auto state = std::make_shared<RecordingState>();
  auto [tx, rx] = core::unbounded_channel<AudioChunk>();
  *state->audio_sender.lock() = std::move(tx);
  // The sender is in place before the recording and its streams start, so the first chunks, which
  // the id check needs, are not dropped.
  state->start();
  AudioStreamManager manager(state);
  auto started = start_audio_streams(AudioDevice{"Virtual_Microphone (input)", AudioDeviceType::Input},
                                     AudioDevice{"Virtual_Speakers (output)", AudioDeviceType::Output}, manager);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(manager.has_microphone_stream());
  ASSERT_TRUE(manager.has_system_stream());

  testing::SpeechPlayer far_side(wav, "virtual_speakers");
  testing::SpeechPlayer near_side(wav, "mic_feed");
  // Both players have to run: the first is heard through the system stream, the second through the
  // microphone stream.
  ASSERT_TRUE(far_side.started() && near_side.started());

  // 24,000 samples are half a second of loud audio at 48 kHz for each role.
  auto stats = read_until_loud(rx, {DeviceType::Microphone, DeviceType::System}, 24'000);
  for (auto role : {DeviceType::Microphone, DeviceType::System}) {
    const RoleStats& s = stats[role];
    SCOPED_TRACE(display_text(role));
    EXPECT_GE(s.loud_samples, 24'000u);
    EXPECT_TRUE(s.ids_in_order);
    EXPECT_TRUE(s.all_48k);
  }

  stop_all_audio_streams(manager);
  EXPECT_FALSE(manager.has_microphone_stream());
  EXPECT_FALSE(manager.has_system_stream());
}

// Goes straight to the platform layer, without the stream manager. The error names the source
// asked for and adds the server's reason, and no stream is returned.
TEST(PulseCapture, OpeningAMissingSourceFailsWithTheLayersText) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server";
  velmora::testing::TempDir dir;
  testing::PulseClientEnv client_env(dir);
  auto host = platform::system_audio_host();
  auto stream = host->build_input_stream({"no_such_source", platform::DataFlow::Capture, "Nothing"},
                                         {1, 48000, platform::SampleFormat::F32}, [](const platform::SampleBlock&) {},
                                         [](std::string_view) {});
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), "Failed to open audio stream on no_such_source: No such entity");
}

}  // namespace
}  // namespace velmora::audio
