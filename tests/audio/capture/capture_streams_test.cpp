// Opening, starting and stopping capture streams on the in-memory capture layer.
#include <gtest/gtest.h>

#include <cstdint>

#include "audio/capture/audio_streams.h"
#include "audio/capture/sample_conversion.h"
#include "audio/log_capture.h"
#include "platform/audio/fake_audio_host.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using platform::ConfigRange;
using platform::DataFlow;
using platform::FakeAudioHost;
using platform::FakeEndpoint;
using platform::SampleFormat;
using platform::StreamConfig;

constexpr const char* kCaptureStreamsTestTarget = "app_lib::audio::stream";

// A capture endpoint that reports a default configuration, which is then the one the stream is
// opened with.
FakeEndpoint mic_endpoint(StreamConfig config = {1, 48000, SampleFormat::F32}) {
  return FakeEndpoint{{"mic", DataFlow::Capture, "Microphone"}, config};
}
// A render endpoint without a default configuration: its query fails with "none", so the stream's
// configuration has to come from the ranges. The standard range yields stereo, 48 kHz, F32.
FakeEndpoint speakers_endpoint(std::vector<ConfigRange> ranges = {{2, 48000, 48000, std::nullopt, SampleFormat::F32}}) {
  return FakeEndpoint{{"spk", DataFlow::Render, "Speakers"}, std::unexpected(std::string("none")), std::move(ranges)};
}

// A recording state whose capture channel the test reads.
struct StreamRecording {
  std::shared_ptr<RecordingState> state = std::make_shared<RecordingState>();
  core::Receiver<AudioChunk> chunks;
  StreamRecording() {
    auto [tx, rx] = core::unbounded_channel<AudioChunk>();
    *state->audio_sender.lock() = std::move(tx);
    chunks = std::move(rx);
    state->start();
  }
  // The next audio chunk waiting, the streams' start and end marks passed over.
  std::optional<AudioChunk> next_chunk() {
    // Marks met on the way are taken off the channel and lost, so a test that checks marks uses
    // waiting() instead.
    while (auto chunk = chunks.try_recv()) {
      if (chunk->mark == StreamMark::None) return std::move(*chunk);
    }
    return std::nullopt;
  }
  // The marks and chunks waiting, as "Started Microphone", "Ended System", "chunk System".
  std::vector<std::string> waiting() {
    // Empties the channel, so each call shows only what came in since the previous one, in order
    // of arrival across both roles.
    std::vector<std::string> out;
    while (auto chunk = chunks.try_recv()) {
      const char* kind = chunk->mark == StreamMark::Started ? "Started" : chunk->mark == StreamMark::Ended ? "Ended" : "chunk";
      out.push_back(std::string(kind) + " " + display_text(chunk->device_type));
    }
    return out;
  }
};

// Follows one recording through its whole life: the microphone is opened before the system device,
// both play, a block becomes a chunk, and the stop releases both and marks their ends.
TEST(CaptureStreams, StartsBothAndStopsBoth) {
  testing::LogCapture logs;
  auto host = std::make_shared<FakeAudioHost>();
  host->add(mic_endpoint());
  host->add(speakers_endpoint());
  StreamRecording rec;
  AudioStreamManager manager(rec.state, host);

  ASSERT_TRUE(start_audio_streams(AudioDevice{"Microphone (input)", AudioDeviceType::Input},
                                  AudioDevice{"Speakers (output)", AudioDeviceType::Output}, manager));
  // The order matters to the failure rules: a microphone that cannot be opened must be known
  // before the system device is touched.
  EXPECT_EQ(host->build_attempts(), (std::vector<std::string>{"mic", "spk"}));
  auto streams = host->streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_TRUE(streams[0]->playing());
  EXPECT_TRUE(streams[1]->playing());
  EXPECT_EQ(streams[1]->config(), (StreamConfig{2, 48000, SampleFormat::F32}));
  ASSERT_TRUE(rec.state->microphone_device.get());
  EXPECT_EQ(rec.state->microphone_device.get()->name, "Microphone (input)");
  EXPECT_EQ(rec.state->system_device.get()->name, "Speakers (output)");
  EXPECT_EQ(logs.count("INFO", kCaptureStreamsTestTarget, "🎙️ Starting audio streams with backend: PulseAudio"), 1u);

  // Each stream's start is marked on the capture channel before its first block.
  EXPECT_EQ(rec.waiting(), (std::vector<std::string>{"Started Microphone", "Started System"}));
  // A block reaches the capture channel as a chunk of its role.
  const std::vector<float> stereo(960, 0.25f);
  // 960 interleaved values are 480 stereo frames; with both channels at 0.25 the mono chunk holds
  // 480 samples of 0.25.
  ASSERT_TRUE(streams[1]->deliver_samples(SampleFormat::F32, stereo));
  auto chunk = rec.chunks.try_recv();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->device_type, DeviceType::System);
  EXPECT_EQ(chunk->samples, std::vector<float>(480, 0.25f));
  EXPECT_TRUE(manager.capturing(DeviceType::Microphone));
  EXPECT_TRUE(manager.capturing(DeviceType::System));

  stop_all_audio_streams(manager);
  EXPECT_TRUE(streams[0]->released());
  EXPECT_TRUE(streams[1]->released());
  // Paused once, then released.
  EXPECT_EQ(streams[0]->pause_calls(), 1);
  EXPECT_FALSE(manager.has_microphone_stream());
  EXPECT_FALSE(manager.capturing(DeviceType::Microphone));
  // Delivery has to be refused here: a late block would otherwise reach a capture that has already
  // ended and put a chunk after its end mark.
  EXPECT_FALSE(streams[1]->deliver_samples(SampleFormat::F32, stereo));  // no callback after release
  EXPECT_EQ(rec.waiting(), (std::vector<std::string>{"Ended Microphone", "Ended System"}));
}

// A stream that fails while it runs: marked failed, its end marked after its last chunk,
// the error reported, then the recording's lost-stream callback; the other stream goes on.
TEST(CaptureStreams, AFailedStreamIsEndedAndReported) {
  auto host = std::make_shared<FakeAudioHost>();
  host->add(mic_endpoint());
  host->add(speakers_endpoint());
  StreamRecording rec;
  std::vector<std::string> lost;
  // Notes whether the error was already recorded when the callback ran, which is how the test sees
  // the order of the two. The lambda refers to locals declared before the manager, so they are
  // still alive when the manager is destroyed.
  rec.state->stream_lost_callback.set([&](DeviceType role) {
    lost.push_back(std::string(display_text(role)) + " after " + (rec.state->last_error.get() ? "its error" : "nothing"));
  });
  AudioStreamManager manager(rec.state, host);
  ASSERT_TRUE(start_audio_streams(AudioDevice{"Microphone", AudioDeviceType::Input},
                                  AudioDevice{"Speakers", AudioDeviceType::Output}, manager));
  auto streams = host->streams();
  // A chunk is sent first so that the end mark can be seen to come after it.
  ASSERT_TRUE(streams[0]->deliver_samples(SampleFormat::F32, std::vector<float>(480, 0.5f)));
  streams[0]->fail("device is no longer available (No such entity)");

  EXPECT_EQ(rec.waiting(),
            (std::vector<std::string>{"Started Microphone", "Started System", "chunk Microphone", "Ended Microphone"}));
  EXPECT_EQ(lost, (std::vector<std::string>{"Microphone after its error"}));
  EXPECT_EQ(rec.state->last_error.get(), AudioErrorKind::DeviceDisconnected);
  // A failed stream keeps its slot until it is stopped; only capturing() tells whether audio still
  // flows.
  EXPECT_TRUE(manager.has_microphone_stream());
  EXPECT_FALSE(manager.capturing(DeviceType::Microphone));
  EXPECT_TRUE(manager.capturing(DeviceType::System));

  // A system stream that cannot be opened is marked ended at once, so that the pipeline
  // does not wait for it.
  stop_all_audio_streams(manager);
  (void)rec.waiting();
  // With the endpoint gone, opening the system stream fails, while the start as a whole still
  // succeeds because the microphone works.
  host->remove("spk");
  ASSERT_TRUE(start_audio_streams(AudioDevice{"Microphone", AudioDeviceType::Input},
                                  AudioDevice{"Speakers", AudioDeviceType::Output}, manager));
  // There is no "Started System" before the end mark, so a reader of the channel must accept an
  // end without a start.
  EXPECT_EQ(rec.waiting(), (std::vector<std::string>{"Started Microphone", "Ended System"}));
}

// How start_audio_streams treats missing and failing devices.
TEST(CaptureStreams, MicrophoneAndSystemFailuresAreTreatedDifferently) {
  // Works on a copy of the endpoint and makes only the opening fail; the device can still be
  // found.
  auto failing = [](FakeEndpoint e) {
    e.build_error = "device busy";
    return e;
  };
  // One combination of devices asked for and devices that fail, with the outcome: the error text,
  // the endpoints tried in order, and which slots are filled afterwards.
  struct Case {
    const char* what;
    bool with_mic, mic_fails, with_system, system_fails;
    std::string error;  // "" for success
    std::vector<std::string> attempts;
    bool mic_slot, system_slot;
  };
  // A microphone that was asked for must open, or the start fails with its own error. A failing
  // system device is tolerated as long as the microphone runs. If no stream is left at the end,
  // the general error is returned, which also covers asking for no device at all.
  const Case cases[] = {
      {"no microphone, working system device", false, false, true, false, "", {"spk"}, false, true},
      {"no microphone, failing system device", false, false, true, true, "No audio streams could be created",
       {"spk"}, false, false},
      {"failing microphone: system device never opened", true, true, true, false, "device busy", {"mic"}, false,
       false},
      {"working microphone, failing system device", true, false, true, true, "", {"mic", "spk"}, true, false},
      {"neither device", false, false, false, false, "No audio streams could be created", {}, false, false},
  };
  for (const Case& c : cases) {
    auto host = std::make_shared<FakeAudioHost>();
    // Both endpoints exist in every case; whether a device is asked for is decided separately by
    // the optionals below.
    host->add(c.mic_fails ? failing(mic_endpoint()) : mic_endpoint());
    host->add(c.system_fails ? failing(speakers_endpoint()) : speakers_endpoint());
    StreamRecording rec;
    AudioStreamManager manager(rec.state, host);
    std::optional<AudioDevice> mic, system;
    if (c.with_mic) mic = AudioDevice{"Microphone", AudioDeviceType::Input};
    if (c.with_system) system = AudioDevice{"Speakers", AudioDeviceType::Output};
    auto started = start_audio_streams(mic, system, manager);
    // Success is mapped to the empty string so that one comparison covers both outcomes.
    EXPECT_EQ(started ? std::string() : started.error(), c.error) << c.what;
    EXPECT_EQ(host->build_attempts(), c.attempts) << c.what;
    EXPECT_EQ(manager.has_microphone_stream(), c.mic_slot) << c.what;
    EXPECT_EQ(manager.has_system_stream(), c.system_slot) << c.what;
    // The state names a device only if its stream was opened, so it must agree with the manager's
    // slots.
    EXPECT_EQ(static_cast<bool>(rec.state->microphone_device.get()), c.mic_slot) << c.what;
    EXPECT_EQ(static_cast<bool>(rec.state->system_device.get()), c.system_slot) << c.what;
  }
}

// Here the opening succeeds and only the start is refused. The stream therefore exists already and
// has to be released on the error path, and the layer's text is passed on unchanged.
TEST(CaptureStreams, StartRefusedByTheLayerReleasesTheStream) {
  auto host = std::make_shared<FakeAudioHost>();
  auto mic = mic_endpoint();
  mic.play_error = "Failed to start audio stream: Entity killed";
  host->add(mic);
  StreamRecording rec;
  AudioStreamManager manager(rec.state, host);
  auto started = start_audio_streams(AudioDevice{"Microphone", AudioDeviceType::Input}, std::nullopt, manager);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Failed to start audio stream: Entity killed");
  ASSERT_EQ(host->streams().size(), 1u);
  EXPECT_TRUE(host->streams()[0]->released());
}

TEST(CaptureStreams, IntegerBlocksAreScaledAndUnsupportedFormatsRefused) {
  // Through a whole system stream (no filtering), so the chunk shows the conversion.
  struct Case {
    // The sample format that the endpoint offers and in which the block is delivered.
    SampleFormat format;
    std::vector<std::uint8_t> bytes;  // little-endian samples
    std::vector<float> expected;
  };
  // Goes through the unsigned type so that the split into bytes works on the plain bit pattern:
  // -32768 becomes 0x8000, stored as 0x00, 0x80.
  auto le16 = [](std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(u & 0xff), static_cast<std::uint8_t>(u >> 8)};
  };
  std::vector<std::uint8_t> i16;
  for (std::int16_t v : {std::int16_t{32767}, std::int16_t{-32768}, std::int16_t{16384}, std::int16_t{0}}) {
    auto b = le16(v);
    i16.insert(i16.end(), b.begin(), b.end());
  }
  // Each value is divided by the largest positive value of its type, so full scale is exactly 1.0
  // and the lowest value falls slightly below -1: -128 / 127 is about -1.008. For I32 the excess
  // vanishes in float: 0x40000000 gives 0.5 and 0x80000000 gives -1.0.
  const Case cases[] = {
      {SampleFormat::I16, i16, {1.0f, -32768.0f / 32767.0f, 16384.0f / 32767.0f, 0.0f}},
      {SampleFormat::I8, {127, 0x80, 0, 64}, {1.0f, -128.0f / 127.0f, 0.0f, 64.0f / 127.0f}},
      {SampleFormat::I32, {0, 0, 0, 0x40, 0, 0, 0, 0x80}, {0.5f, -1.0f}},
  };
  for (const Case& c : cases) {
    auto host = std::make_shared<FakeAudioHost>();
    // One channel and a range that includes 48 kHz: the stream is opened at 48 kHz, so neither
    // mixing down nor resampling alters the converted values.
    host->add(speakers_endpoint({{1, 8000, 48000, std::nullopt, c.format}}));
    StreamRecording rec;
    AudioStreamManager manager(rec.state, host);
    ASSERT_TRUE(start_audio_streams(std::nullopt, AudioDevice{"Speakers", AudioDeviceType::Output}, manager));
    auto stream = host->streams().at(0);
    EXPECT_EQ(stream->config(), (StreamConfig{1, 48000, c.format}));
    ASSERT_TRUE(stream->deliver(c.format, std::as_bytes(std::span(c.bytes))));
    // The start mark is still waiting ahead of the chunk, so it has to be passed over.
    auto chunk = rec.next_chunk();
    ASSERT_TRUE(chunk.has_value()) << platform::to_string(c.format);
    EXPECT_EQ(chunk->samples, c.expected) << platform::to_string(c.format);
  }

  // These formats are refused from the configuration alone.
  for (SampleFormat refused : {SampleFormat::U16, SampleFormat::U8, SampleFormat::F64, SampleFormat::I64}) {
    auto host = std::make_shared<FakeAudioHost>();
    host->add(FakeEndpoint{{"mic", DataFlow::Capture, "Microphone"}, StreamConfig{1, 48000, refused}});
    StreamRecording rec;
    AudioStreamManager manager(rec.state, host);
    auto started = start_audio_streams(AudioDevice{"Microphone", AudioDeviceType::Input}, std::nullopt, manager);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), std::string("Unsupported sample format: ") + platform::to_string(refused));
    // No attempt to open was made, so there is no stream to release.
    EXPECT_TRUE(host->build_attempts().empty());
  }
}

// Without a default configuration and without an F32 range, the first range decides: mono at its
// maximum of 44,100 Hz. The second range, though it reaches 96,000 Hz, is not considered.
TEST(CaptureStreams, MicrophoneWithOnlyI16RangesIsOpenedAtTheFirstRangesMaximum) {
  auto host = std::make_shared<FakeAudioHost>();
  host->add(FakeEndpoint{{"mic", DataFlow::Capture, "USB Mic"},
                         std::unexpected(std::string("no default")),
                         std::vector<ConfigRange>{{1, 8000, 44100, std::nullopt, SampleFormat::I16},
                                                  {2, 8000, 96000, std::nullopt, SampleFormat::I16}}});
  StreamRecording rec;
  AudioStreamManager manager(rec.state, host);
  ASSERT_TRUE(start_audio_streams(AudioDevice{"USB Mic (input)", AudioDeviceType::Input}, std::nullopt, manager));
  EXPECT_EQ(host->streams().at(0)->config(), (StreamConfig{1, 44100, SampleFormat::I16}));
}

// The layer reports a failure only as text; "device is no longer available" must arrive in the
// state as the kind DeviceDisconnected, whatever reason stands in the brackets.
TEST(CaptureStreams, StreamErrorsReachTheRecordingsErrorPolicy) {
  auto host = std::make_shared<FakeAudioHost>();
  host->add(mic_endpoint());
  StreamRecording rec;
  AudioStreamManager manager(rec.state, host);
  ASSERT_TRUE(start_audio_streams(AudioDevice{"Microphone", AudioDeviceType::Input}, std::nullopt, manager));
  ASSERT_TRUE(host->streams().at(0)->fail("device is no longer available (Entity killed)"));
  EXPECT_EQ(rec.state->last_error.get(), AudioErrorKind::DeviceDisconnected);
}

// Stopping with no stream open is allowed: the opening and closing records are written, but none
// for a single device. The same manager can be started afterwards.
TEST(CaptureStreams, StopWithEmptySlotsAndReleaseOfTheManager) {
  testing::LogCapture logs;
  StreamRecording rec;
  auto host = std::make_shared<FakeAudioHost>();
  host->add(mic_endpoint());
  {
    AudioStreamManager manager(rec.state, host);
    stop_all_audio_streams(manager);
    EXPECT_EQ(logs.count("INFO", kCaptureStreamsTestTarget, "Stopping all audio streams"), 1u);
    EXPECT_EQ(logs.count("INFO", kCaptureStreamsTestTarget, "All audio streams stopped successfully"), 1u);
    EXPECT_EQ(logs.count("INFO", kCaptureStreamsTestTarget, "Stopping audio stream for device"), 0u);
    // Started and deliberately not stopped, so that the end of the scope has a stream to release.
    ASSERT_TRUE(start_audio_streams(AudioDevice{"Microphone", AudioDeviceType::Input}, std::nullopt, manager));
  }
  // Releasing the manager stopped the stream.
  EXPECT_TRUE(host->streams().at(0)->released());
}

// A refused pause is only worth a warning. The stop must go on to the release, or the device would
// stay open after the recording.
TEST(CaptureStreams, PauseRefusedWhileStoppingStillReleases) {
  testing::LogCapture logs;
  auto host = std::make_shared<FakeAudioHost>();
  auto mic = mic_endpoint();
  // Makes the pause fail while opening and starting still work, so the failure shows only at the
  // stop.
  mic.pause_error = "Failed to pause audio stream: Bad state";
  host->add(mic);
  StreamRecording rec;
  AudioStreamManager manager(rec.state, host);
  ASSERT_TRUE(start_audio_streams(AudioDevice{"Microphone", AudioDeviceType::Input}, std::nullopt, manager));
  stop_all_audio_streams(manager);
  EXPECT_EQ(logs.count("WARN", kCaptureStreamsTestTarget, "Failed to pause stream before drop: Failed to pause audio stream: Bad state"),
            1u);
  EXPECT_TRUE(host->streams().at(0)->released());
}

}  // namespace
}  // namespace velmora::audio
