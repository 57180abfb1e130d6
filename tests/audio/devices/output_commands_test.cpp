// The active-output answer, the permission answers and the system-audio device list, on
// an in-memory audio host.
#include <gtest/gtest.h>

#include <chrono>

#include "audio/devices/output_commands.h"
#include "audio/log_capture.h"
#include "platform/audio/fake_audio_host.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using platform::DataFlow;
using platform::Endpoint;
using platform::FakeAudioHost;
using platform::FakeEndpoint;
using platform::SampleFormat;
using platform::StreamConfig;

// Log target that the permission tests filter on. The counts name it exactly, so a renamed target
// in the code under test shows up here as a count of 0.
constexpr const char* kDiscovery = "app_lib::audio::devices::discovery";

// The name is optional so that a test can build an endpoint whose name cannot be read. The id is
// what set_default refers to.
Endpoint render_endpoint(std::string id, std::optional<std::string> name) { return {std::move(id), DataFlow::Render, std::move(name)}; }
Endpoint capture_endpoint(std::string id, std::optional<std::string> name) {
  return {std::move(id), DataFlow::Capture, std::move(name)};
}

// Kind and wireless flag are judged apart from each other. "BT Speaker" matches "bt " once
// lower-cased, while "Subtitle Headphones" also contains "bt" but is followed by "i", so it stays
// wired. A name holding both words, such as "Speaker and Headphone Jack", comes out as a speaker.
TEST(OutputNameTest, KindAndBluetoothFromTheName) {
  struct Case {
    const char* name;
    bool bluetooth;
    const char* type;
  };
  const Case cases[] = {
      {"USB Headset", true, "Headphones"},  // wired, but "headset" counts as wireless
      {"Speaker and Headphone Jack", false, "Speaker"},
      {"Built-in Audio Analog Stereo", false, "Unknown"},
      {"Sony WH-1000XM4", true, "Unknown"},
      {"AirPods Pro", true, "Unknown"},
      {"BT Speaker", true, "Speaker"},
      {"BT", false, "Unknown"},  // "bt " needs the blank after it
      {"Subtitle Headphones", false, "Headphones"},
      {"Wireless Controller", true, "Unknown"},
      {"Bluetooth Earbuds", true, "Unknown"},
      {"LAUTSPRECHER", false, "Unknown"},
      {"SPEAKERS (Realtek)", false, "Speaker"},  // compared lower-cased
  };
  for (const Case& c : cases) {
    // The rate is only passed along to complete the call; the table checks nothing that depends on
    // it.
    auto info = describe_output(c.name, 48000);
    EXPECT_EQ(info.device_name, c.name);
    EXPECT_EQ(info.is_bluetooth, c.bluetooth) << c.name;
    EXPECT_EQ(info.device_type, c.type) << c.name;
  }
}

// The default output is deliberately the second one added, and a default microphone exists too.
// Taking the first endpoint would answer 44100, taking the wrong direction 16000.
TEST(ActiveAudioOutput, AnswersTheDefaultOutput) {
  FakeAudioHost host;
  host.add(FakeEndpoint{render_endpoint("spk", "Speakers"), StreamConfig{2, 44100, SampleFormat::F32}});
  host.add(FakeEndpoint{render_endpoint("hs", "USB Headset"), StreamConfig{2, 48000, SampleFormat::I16}});
  host.add(FakeEndpoint{capture_endpoint("mic", "Microphone"), StreamConfig{1, 16000, SampleFormat::F32}});
  host.set_default(DataFlow::Capture, "mic");
  host.set_default(DataFlow::Render, "hs");
  auto info = get_active_audio_output(host);
  ASSERT_TRUE(info.has_value()) << info.error();
  // Comparing the dumped text also fixes the key names and their order, not just the values.
  EXPECT_EQ(core::Json(*info).dump(),
            R"({"device_name":"USB Headset","is_bluetooth":true,"sample_rate":48000,"device_type":"Headphones"})");
}

// Neither gap is an error: the call still succeeds, with "Unknown" for the name and null, not 0,
// for the rate.
TEST(ActiveAudioOutput, UnreadableNameAndConfigurationAreReplaced) {
  FakeAudioHost host;
  host.add(FakeEndpoint{render_endpoint("spk", std::nullopt)});  // no name, no default configuration
  host.set_default(DataFlow::Render, "spk");
  auto info = get_active_audio_output(host);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(core::Json(*info).dump(),
            R"({"device_name":"Unknown","is_bluetooth":false,"sample_rate":null,"device_type":"Unknown"})");
}

// The host has a default microphone, so this also shows that an input never stands in for the
// missing output.
TEST(ActiveAudioOutput, FailsWithoutADefaultOutput) {
  FakeAudioHost host;
  host.add(FakeEndpoint{capture_endpoint("mic", "Microphone"), StreamConfig{1, 48000, SampleFormat::F32}});
  host.set_default(DataFlow::Capture, "mic");
  EXPECT_EQ(get_active_audio_output(host),
            std::unexpected(std::string("Failed to get audio output info: No default output device found")));
}

TEST(MicrophonePermission, EveryFailureAnswersFalseWithItsLogLine) {
  struct Case {
    const char* what;
    // Fills a fresh host for its case, so no endpoint or default carries over from the case
    // before.
    std::function<void(FakeAudioHost&)> arrange;
    const char* line;
  };
  // The cases follow the command's steps: find the default, read its configuration, build the
  // stream, play it. Each arranges all that the earlier steps need, so that only its own step can
  // fail.
  const std::vector<Case> cases = {
      {"no default microphone", [](FakeAudioHost& h) { h.add(FakeEndpoint{render_endpoint("spk", "Speakers")}); },
       "[trigger_audio_permission] No default input device found - permission likely denied"},
      {"no input configuration",
       [](FakeAudioHost& h) {
         // Added without a StreamConfig, which leaves the endpoint with no default configuration.
         // It must still be made the default, or the case would stop at the previous step.
         h.add(FakeEndpoint{capture_endpoint("mic", "Microphone")});
         h.set_default(DataFlow::Capture, "mic");
       },
       "[trigger_audio_permission] Failed to get input config: no default configuration - permission likely denied"},
      {"stream cannot be built",
       [](FakeAudioHost& h) {
         FakeEndpoint mic{capture_endpoint("mic", "Microphone"), StreamConfig{1, 48000, SampleFormat::I16}};
         // This text has to come back inside the expected log line, which shows that the host's
         // reason is passed on.
         mic.build_error = "access denied";
         h.add(mic);
         h.set_default(DataFlow::Capture, "mic");
       },
       "[trigger_audio_permission] Failed to build input stream: access denied - permission likely denied"},
      {"stream does not play",
       [](FakeAudioHost& h) {
         FakeEndpoint mic{capture_endpoint("mic", "Microphone"), StreamConfig{1, 48000, SampleFormat::I16}};
         // Building succeeds here and only playing fails, so this is the case where a built stream
         // has to be given back on the failure path.
         mic.play_error = "device busy";
         h.add(mic);
         h.set_default(DataFlow::Capture, "mic");
       },
       "[trigger_audio_permission] Failed to play stream: device busy - permission likely denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture log;
    ASSERT_TRUE(log.installed());
    FakeAudioHost host;
    c.arrange(host);
    const auto start = std::chrono::steady_clock::now();
    // The waiting time is longer than the limit checked next, so a failure that sat out the wait
    // would be caught. Both go through scaled(), which keeps 5 s above 4 s on slow machines.
    EXPECT_FALSE(trigger_microphone_permission(host, testing::scaled(5s)));
    // A failure answers at once: it never holds a stream for the waiting time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, testing::scaled(4s));
    // Flush before counting, or a line still on its way would be missed.
    log::flush();
    EXPECT_EQ(log.count("INFO", kDiscovery, c.line), 1u);
    // Counts the bare prefix as well: with 1 here and 1 for the full text, the command wrote no
    // second INFO line, such as a success after the failure.
    EXPECT_EQ(log.count("INFO", kDiscovery, "[trigger_audio_permission]"), 1u);
    // Cases that fail before a stream is built may have nothing to check here.
    for (const auto& stream : host.streams()) EXPECT_TRUE(stream->released());
  }
}

TEST(MicrophonePermission, OpensTheDefaultMicrophoneAsFloatAndClosesIt) {
  testing::LogCapture log;
  ASSERT_TRUE(log.installed());
  FakeAudioHost host;
  host.add(FakeEndpoint{capture_endpoint("other", "Other Mic"), StreamConfig{2, 44100, SampleFormat::F32}});
  // The default is added second and uses I16, so the test can tell the default from the first
  // microphone, and the requested format from the device's own.
  host.add(FakeEndpoint{capture_endpoint("mic", "Microphone"), StreamConfig{2, 16000, SampleFormat::I16}});
  host.set_default(DataFlow::Capture, "mic");
  EXPECT_TRUE(trigger_microphone_permission(host, 20ms));
  auto streams = host.streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]->endpoint().id, "mic");
  // Channels and rate stay those of the device, 2 and 16000; only the sample format is replaced by
  // F32.
  EXPECT_EQ(streams[0]->config(), (StreamConfig{2, 16000, SampleFormat::F32}));
  // Checked right after the call returns, so the stream must be released by then and not at some
  // later time.
  EXPECT_TRUE(streams[0]->released());
  log::flush();
  EXPECT_EQ(log.count("INFO", kDiscovery, "[trigger_audio_permission] Stream played successfully - permission granted"),
            1u);
}

TEST(MicrophonePermission, AStreamFailureIsLoggedAsAnError) {
  testing::LogCapture log;
  ASSERT_TRUE(log.installed());
  FakeAudioHost host;
  host.add(FakeEndpoint{capture_endpoint("mic", "Microphone"), StreamConfig{1, 48000, SampleFormat::F32}});
  host.set_default(DataFlow::Capture, "mic");
  // The command blocks this thread for its waiting time, so the failure has to come from a second
  // one. Its polling lasts about 500 x 2 ms = 1 s, inside the 1500 ms that the stream is held.
  std::thread failer([&] {
    // Wait until the command's stream plays, then break it.
    for (int i = 0; i < 500; ++i) {
      auto streams = host.streams();
      // The stream list is empty until the command has built its stream, and a failure before it
      // plays would test a different path.
      if (!streams.empty() && streams[0]->playing()) {
        streams[0]->fail("device is no longer available (unplugged)");
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  // Still true: once the stream has played, a later failure is logged but does not change the
  // answer.
  EXPECT_TRUE(trigger_microphone_permission(host, 1500ms));
  // Joined before the log is read, so the call to fail() has finished, and before the host it
  // refers to goes away.
  failer.join();
  log::flush();
  EXPECT_EQ(log.count("ERROR", kDiscovery, "Error in audio stream: device is no longer available (unplugged)"), 1u);
}

TEST(SystemAudioPermissions, TrueWheneverTheServerListsItsDevices) {
  // An empty list is still an answer from the server; only a failed enumeration gives false.
  FakeAudioHost empty;  // no output device at all
  EXPECT_TRUE(check_system_audio_permissions(empty));
  FakeAudioHost refusing;
  refusing.fail_enumeration("Connection refused");
  EXPECT_FALSE(check_system_audio_permissions(refusing));
}

// The ids b, a, c and the names are both out of alphabetical order, so any sorting would show. The
// two "Speakers" both stay, while the microphone and the nameless output are left out.
TEST(SystemAudioDevices, ListsNamedOutputsOnlyInTheServersOrder) {
  FakeAudioHost host;
  host.add(FakeEndpoint{capture_endpoint("mic", "Microphone")});
  host.add(FakeEndpoint{render_endpoint("b", "Speakers")});
  host.add(FakeEndpoint{render_endpoint("x", std::nullopt)});
  host.add(FakeEndpoint{render_endpoint("a", "HDMI")});
  host.add(FakeEndpoint{render_endpoint("c", "Speakers")});
  EXPECT_EQ(list_system_audio_devices(host), (std::vector<std::string>{"Speakers", "HDMI", "Speakers"}));

  // The same host still holds its outputs, yet the call returns only the error and no partial
  // list. Each layer puts its own text in front of the server's reason.
  host.fail_enumeration("Connection refused");
  EXPECT_EQ(list_system_audio_devices(host),
            std::unexpected(std::string(
                "Failed to list system audio devices: Failed to enumerate output devices: Connection refused")));
}

}  // namespace
}  // namespace velmora::audio
