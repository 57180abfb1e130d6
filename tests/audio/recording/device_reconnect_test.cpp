// Device reconnection and the device-event commands on the in-memory capture layer:
// which streams come back with which devices, what is refused, and the device monitor's
// events as the front end polls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "audio/log_capture.h"
#include "audio/recording/device_reconnect.h"
#include "audio/recording/recording_control_rig.h"

namespace velmora::audio {
namespace {

using core::Json;
using namespace std::chrono_literals;

// The capture layer of `inner`, which notes how many listings and stream builds run at
// the same moment (each takes a few milliseconds).
class OverlapProbeHost final : public testing::ForwardingAudioHost {
 public:
  using ForwardingAudioHost::ForwardingAudioHost;
  std::expected<std::vector<platform::Endpoint>, std::string> endpoints() override {
    Inside inside(*this);
    return inner_->endpoints();
  }
  std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
      const platform::Endpoint& e, const platform::StreamConfig& c, platform::DataCallback d,
      platform::ErrorCallback err) override {
    Inside inside(*this);
    return inner_->build_input_stream(e, c, std::move(d), std::move(err));
  }
  int most_at_once() const { return most_; }
  void count(bool on) { counting_ = on; }

 private:
  struct Inside {
    explicit Inside(OverlapProbeHost& h) : host(h) {
      if (!host.counting_) return;
      const int now = ++host.inside_;
      int seen = host.most_.load();
      while (now > seen && !host.most_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
    }
    ~Inside() {
      if (host.counting_) --host.inside_;
    }
    OverlapProbeHost& host;
  };
  std::atomic<bool> counting_{false};
  std::atomic<int> inside_{0};
  std::atomic<int> most_{0};
};

class DeviceReconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    values_.events = rig_.events;
    rig_.add_default_devices();
    rig_.platform.manager_options.device_monitor.on_wait = [this](std::chrono::milliseconds) { ++checks_; };
  }
  void start(std::optional<std::string> system = "Speakers (output)") {
    auto started = start_recording_with_named_devices(*rig_.app, rig_.platform, "Microphone (input)", system, "Call");
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  std::shared_ptr<RecordingState> state() { return (*RECORDING_MANAGER.lock())->state(); }
  // Ids of the streams that are open now, in the order they were built.
  std::vector<std::string> open_streams() {
    std::vector<std::string> out;
    for (const auto& s : rig_.host->streams()) {
      if (!s->released()) out.push_back(s->endpoint().id);
    }
    return out;
  }
  static std::string name_of(const std::shared_ptr<const AudioDevice>& d) {
    return d ? d->name + (d->device_type == AudioDeviceType::Input ? " (in)" : " (out)") : "none";
  }
  // Waits until the device monitor has run `n` more checks.
  void wait_checks(int n) {
    const int target = checks_.load() + n;
    for (int i = 0; i < 3000 && checks_.load() < target; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(checks_.load(), target);
  }

  velmora::testing::LogCapture logs_;
  std::atomic<int> checks_{0};
  testing::RecordingRig rig_;
  testing::RecordingValues values_;
};

TEST_F(DeviceReconnect, RefusalsWithAndWithoutARecording) {
  EXPECT_EQ(attempt_device_reconnect(*rig_.app, "Microphone", "microphone").error(), "Invalid device type: microphone");
  EXPECT_EQ(attempt_device_reconnect(*rig_.app, "Microphone", "System").error(), "Invalid device type: System");
  EXPECT_EQ(attempt_device_reconnect(*rig_.app, "Microphone", "Microphone").error(), "Recording not active");
  EXPECT_EQ(reconnect_device("Microphone", DeviceRole::Microphone).error(), "Recording not active");
  EXPECT_EQ(get_reconnection_status().dump(), R"({"is_reconnecting":false,"disconnected_device":null})");
  EXPECT_EQ(poll_audio_device_events(), Json(nullptr));

  start();
  EXPECT_EQ(attempt_device_reconnect(*rig_.app, "Microphone", "microphone").error(), "Invalid device type: microphone");
  // A name not listed: false, and both streams run on.
  EXPECT_EQ(attempt_device_reconnect(*rig_.app, "USB Mic", "Microphone"), false);
  EXPECT_EQ(open_streams(), (std::vector<std::string>{"mic", "spk"}));
  log::flush();
  EXPECT_EQ(logs_.count("WARN", "app_lib::audio::recording_manager", "❌ Device 'USB Mic' not yet available"), 1u);
  EXPECT_EQ(logs_.count("WARN", "app_lib::audio::recording_commands",
                        "❌ Manual reconnection failed - device not available"),
            1u);
}

// What each successful attempt restarts, and with which devices: the stream of the role
// alone, while the other one runs on.
TEST_F(DeviceReconnect, StreamsComeBackWithTheFoundDevice) {
  struct Case {
    const char* name;
    std::optional<std::string> system_at_start;
    const char* device;
    const char* type;
    std::vector<std::string> reopened;  // ids built by the attempt
    const char* replaced;               // the id of the recording's stream that it released
    const char* microphone;             // the state's devices afterwards
    const char* system;
  };
  const Case cases[] = {
      {"microphone",
       "Speakers (output)",
       "Microphone",
       "Microphone",
       {"mic"},
       "mic",
       "Microphone (in)",
       "Speakers (out)"},
      {"system audio",
       "Speakers (output)",
       "Speakers",
       "SystemAudio",
       {"spk"},
       "spk",
       "Microphone (in)",
       "Speakers (out)"},
      {"an output device as microphone",
       "Speakers (output)",
       "Speakers",
       "Microphone",
       {"spk"},
       "mic",
       "Speakers (out)",
       "Speakers (out)"},
      {"the microphone alone", std::nullopt, "Microphone", "Microphone", {"mic"}, "mic", "Microphone (in)", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    values_.reset();
    const std::size_t before = rig_.host->streams().size();
    start(c.system_at_start);
    const std::size_t built = rig_.host->build_attempts().size();
    auto all = rig_.host->streams();
    const std::vector<std::shared_ptr<platform::FakeStream>> old(all.begin() + static_cast<std::ptrdiff_t>(before),
                                                                 all.end());

    EXPECT_EQ(attempt_device_reconnect(*rig_.app, c.device, c.type), true);

    auto attempts = rig_.host->build_attempts();
    EXPECT_EQ(std::vector<std::string>(attempts.begin() + static_cast<std::ptrdiff_t>(built), attempts.end()),
              c.reopened);
    for (const auto& s : old) EXPECT_EQ(s->released(), s->endpoint().id == c.replaced) << s->endpoint().id;
    EXPECT_EQ(name_of(state()->microphone_device.get()), c.microphone);
    EXPECT_EQ(name_of(state()->system_device.get()), c.system);
    // The new microphone stream feeds the same recording.
    const auto sent = state()->chunk_stats.get().chunks_sent;
    testing::deliver_tone(*rig_.host->streams()[built], 0.1, rig_.host->streams()[built]->config().channels);
    EXPECT_GT(state()->chunk_stats.get().chunks_sent, sent);
  }
  log::flush();
  EXPECT_EQ(logs_.count("INFO", "app_lib::audio::recording_manager",
                        "🔄 Attempting to reconnect device: Speakers (SystemAudio)"),
            1u);
  EXPECT_EQ(logs_.count("INFO", "app_lib::audio::recording_manager", "✅ System audio reconnected successfully"), 1u);
  EXPECT_EQ(logs_.count("INFO", "app_lib::audio::recording_commands", "✅ Manual reconnection successful"), 4u);
}

TEST_F(DeviceReconnect, FailedStartLeavesTheOtherStreamRunning) {
  start();
  rig_.host->remove("mic");
  auto broken = testing::fake_microphone();
  broken.build_error = "device busy";
  rig_.host->add(broken);
  auto failed = attempt_device_reconnect(*rig_.app, "Microphone", "Microphone");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("device busy"), std::string::npos) << failed.error();
  EXPECT_EQ(open_streams(), (std::vector<std::string>{"spk"}));
  log::flush();
  EXPECT_EQ(logs_.count("ERROR", "app_lib::audio::recording_commands", "Manual reconnection error: "), 1u);
  // The recording itself goes on (with the system audio alone) until it is stopped.
  EXPECT_TRUE(state()->is_recording.load());
}

TEST_F(DeviceReconnect, TwoAttemptsAtOnceRunInTurn) {
  auto probe = std::make_shared<OverlapProbeHost>(rig_.host);
  rig_.platform.audio_host = probe;
  start();
  (*RECORDING_MANAGER.lock())->device_monitor()->stop();  // only the attempts list devices now
  probe->count(true);
  std::expected<bool, std::string> a, b;
  std::thread first([&] { a = attempt_device_reconnect(*rig_.app, "Microphone", "Microphone"); });
  std::thread second([&] { b = attempt_device_reconnect(*rig_.app, "Speakers", "SystemAudio"); });
  first.join();
  second.join();
  EXPECT_EQ(a, true);
  EXPECT_EQ(b, true);
  EXPECT_EQ(probe->most_at_once(), 1);
  // Both streams are open again; which attempt ran first is the threads' choice.
  auto open = open_streams();
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"mic", "spk"}));
}

TEST_F(DeviceReconnect, MonitorEventsAndTheStatus) {
  start();
  wait_checks(2);
  while (!poll_audio_device_events().is_null()) {
  }  // what the first checks found
  rig_.host->remove("spk");
  wait_checks(6);
  (*RECORDING_MANAGER.lock())->device_monitor()->stop();
  EXPECT_EQ(poll_audio_device_events().dump(), R"({"type":"DeviceListChanged"})");
  EXPECT_EQ(poll_audio_device_events().dump(),
            R"({"type":"DeviceDisconnected","device_name":"Speakers","device_type":"SystemAudio"})");
  EXPECT_EQ(poll_audio_device_events(), Json(nullptr));
  log::flush();
  EXPECT_EQ(logs_.count("INFO", "app_lib::audio::recording_commands",
                        R"(📱 Device event polled: DeviceDisconnected { device_name: "Speakers", device_type: SystemAudio })"),
            1u);

  // Nothing sets the reconnection fields; when they hold something, the status says
  // "System" for system audio.
  EXPECT_EQ(get_reconnection_status().dump(), R"({"is_reconnecting":false,"disconnected_device":null})");
  state()->reconnect_target.set(ReconnectTarget{testing::output_device("Speakers"), DeviceType::System});
  state()->is_reconnecting.store(true);
  EXPECT_EQ(get_reconnection_status().dump(),
            R"({"is_reconnecting":true,"disconnected_device":{"device_name":"Speakers","device_type":"System"}})");
}

}  // namespace
}  // namespace velmora::audio
