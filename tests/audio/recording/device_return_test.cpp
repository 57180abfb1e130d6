// A device that a recording loses and that comes back, on the in-memory capture layer:
// the recording takes it up again by itself (once per return, never once its stop has
// begun), the front end's device events keep coming, and what is captured meanwhile is
// what the page and the tray show.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/devices/discovery.h"
#include "audio/log_capture.h"
#include "audio/recording/capture_status.h"
#include "audio/recording/device_reconnect.h"
#include "audio/recording/recording_control_rig.h"
#include "audio/recording/recording_stop.h"
#include "support/eventually.h"
#include "support/gate.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

using core::Json;
using namespace std::chrono_literals;
using velmora::testing::eventually;
using velmora::testing::scaled;

constexpr const char* kReturnTarget = "app_lib::audio::recording_manager";
constexpr const char* kLostText = "device is no longer available (No such entity)";

class DeviceReturn : public ::testing::Test {
 protected:
  void SetUp() override {
    values_.events = rig_.events;
    rig_.add_default_devices();
    auto& monitor = rig_.platform.manager_options.device_monitor;
    monitor.on_wait = [this](std::chrono::milliseconds) { ++checks_; };
    // The monitor's listing, held at the gate while `hold_listing_` is set.
    monitor.list_devices = [host = rig_.host, gate = listing_gate_, hold = hold_listing_] {
      if (hold->load()) gate.pass();
      return list_windows_audio_devices(*host);
    };
  }

  void start(std::optional<std::string> system = std::nullopt) {
    auto started = start_recording_with_named_devices(*rig_.app, rig_.platform, "Microphone (input)", system, "Call");
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  std::shared_ptr<RecordingState> state() { return (*RECORDING_MANAGER.lock())->state(); }

  // The streams built on `id` so far, in order.
  std::vector<std::shared_ptr<platform::FakeStream>> streams_of(const std::string& id) {
    std::vector<std::shared_ptr<platform::FakeStream>> out;
    for (const auto& s : rig_.host->streams()) {
      if (s->endpoint().id == id) out.push_back(s);
    }
    return out;
  }
  // The device leaves the machine and its running stream fails, as PulseAudio reports it.
  void lose(const std::string& id) {
    auto streams = streams_of(id);
    ASSERT_FALSE(streams.empty());
    rig_.host->remove(id);
    streams.back()->fail(kLostText);
  }
  void bring_back_microphone() { rig_.host->add(testing::fake_microphone()); }
  // The microphone is lost, then back while the monitor's next check is held at its
  // listing (which then finds it back once the gate opens).
  void lose_and_hold_the_return() {
    lose("mic");
    wait_checks(3);
    hold_listing_->store(true);
    ASSERT_TRUE(listing_gate_.wait_arrival());
    bring_back_microphone();
  }
  // Waits until the device monitor has run `n` more checks.
  void wait_checks(int n) {
    const int target = checks_.load() + n;
    ASSERT_TRUE(eventually([&] { return checks_.load() >= target; }, scaled(15s), 5ms));
  }
  // Whether a chunk of the newest stream on `id` reaches the recording.
  bool newest_stream_feeds_the_recording(const std::string& id) {
    auto streams = streams_of(id);
    if (streams.empty()) return false;
    const auto sent = state()->chunk_stats.get().chunks_sent;
    testing::deliver_tone(*streams.back(), 0.1, streams.back()->config().channels);
    return state()->chunk_stats.get().chunks_sent > sent;
  }
  // The device events the front end polls, by type (list changes left out).
  std::vector<std::string> polled_events() {
    std::vector<std::string> out;
    for (Json e = poll_audio_device_events(); !e.is_null(); e = poll_audio_device_events()) {
      if (e["type"] != "DeviceListChanged") out.push_back(e["type"].get<std::string>() + " " + e["device_name"].get<std::string>());
    }
    return out;
  }

  velmora::testing::LogCapture logs_;
  std::atomic<int> checks_{0};
  velmora::testing::Gate listing_gate_;
  std::shared_ptr<std::atomic<bool>> hold_listing_ = std::make_shared<std::atomic<bool>>(false);
  testing::RecordingRig rig_;
  testing::RecordingValues values_;
  velmora::testing::OpenAtExit open_listing_{listing_gate_};
};

// Lost, back, lost again, back again: one new stream for each return, fed into the same
// recording; the page sees nothing captured meanwhile and still polls every event.
TEST_F(DeviceReturn, EachReturnIsTakenUpOnce) {
  start();
  ASSERT_TRUE(newest_stream_feeds_the_recording("mic"));
  const auto refreshes = rig_.tray->requests();
  EXPECT_EQ(active_capture_status(), (CaptureStatus{true, {}}));

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    lose("mic");
    EXPECT_EQ(active_capture_status(), (CaptureStatus{false, {{"Microphone", DeviceRole::Microphone}}}));
    EXPECT_EQ(get_capture_status().dump(),
              R"({"capturing":false,"missing_devices":[{"device_name":"Microphone","device_type":"Microphone"}]})");
    wait_checks(3);
    EXPECT_EQ(streams_of("mic").size(), static_cast<std::size_t>(round)) << "taken up while still gone";

    bring_back_microphone();
    ASSERT_TRUE(eventually([&] { return streams_of("mic").size() == static_cast<std::size_t>(round) + 1; },
                           scaled(15s), 5ms));
    ASSERT_TRUE(eventually([&] { return active_capture_status() == CaptureStatus{true, {}}; }, scaled(15s), 5ms));
    EXPECT_TRUE(newest_stream_feeds_the_recording("mic"));
    // Once per return: later checks find the stream running.
    wait_checks(4);
    EXPECT_EQ(streams_of("mic").size(), static_cast<std::size_t>(round) + 1);
    EXPECT_EQ(polled_events(), (std::vector<std::string>{"DeviceDisconnected Microphone", "DeviceReconnected Microphone"}));
  }
  EXPECT_TRUE(state()->is_recording.load());
  EXPECT_GE(rig_.tray->requests(), refreshes + 4) << "each loss and each return refreshes the tray";
  // The attempts are the reconnection's own, not the page's.
  log::flush();
  EXPECT_EQ(logs_.count("INFO", kReturnTarget, "🔁 Device 'Microphone' is back: the recording takes it up again"), 2u);
  EXPECT_EQ(logs_.count("INFO", kReturnTarget, "🔄 Attempting to reconnect device: Microphone (Microphone)"), 2u);
  EXPECT_EQ(logs_.count("INFO", kReturnTarget, "✅ Automatic reconnection successful"), 2u);
  EXPECT_EQ(logs_.count("INFO", "app_lib::audio::recording_commands", "Manual reconnection"), 0u);
  // Nothing in the recording marks a reconnection in progress for the page's status.
  EXPECT_EQ(get_reconnection_status().dump(), R"({"is_reconnecting":false,"disconnected_device":null})");
}

// A device that leaves the list and comes back while its stream never failed is not
// restarted; a stream that failed while its device stayed listed (too short for a check
// to see it gone) is taken up at the next check.
TEST_F(DeviceReturn, OnlyALostStreamIsTakenUp) {
  start("Speakers (output)");
  rig_.host->remove("mic");
  wait_checks(3);
  bring_back_microphone();
  wait_checks(4);
  EXPECT_EQ(streams_of("mic").size(), 1u);
  EXPECT_EQ(polled_events(), (std::vector<std::string>{"DeviceDisconnected Microphone", "DeviceReconnected Microphone"}));

  // The speakers' stream fails, the speakers stay listed.
  streams_of("spk").back()->fail(kLostText);
  EXPECT_EQ(active_capture_status(), (CaptureStatus{true, {{"Speakers", DeviceRole::SystemAudio}}}));
  ASSERT_TRUE(eventually([&] { return streams_of("spk").size() == 2u; }, scaled(15s), 5ms));
  ASSERT_TRUE(eventually([&] { return active_capture_status() == CaptureStatus{true, {}}; }, scaled(15s), 5ms));
  // The attempt restarts the speakers' stream alone: the microphone's captures on.
  EXPECT_EQ(streams_of("mic").size(), 1u);
  EXPECT_FALSE(streams_of("mic").back()->released());
  EXPECT_TRUE(newest_stream_feeds_the_recording("spk"));
  EXPECT_TRUE(newest_stream_feeds_the_recording("mic"));
  EXPECT_EQ(polled_events(), (std::vector<std::string>{"DeviceReconnected Speakers"}));
}

// The device comes back while the recording is being stopped: the monitor's last check
// reports it, and nothing is restarted.
TEST_F(DeviceReturn, BackDuringTheStopIsNotTakenUp) {
  start();
  lose_and_hold_the_return();

  StopLimits limits;
  limits.finalisation = 60s;
  limits.config_read = 10s;
  std::thread stop([&] { (void)shutdown_recording(*rig_.app, "", limits); });
  // The stop has taken the recording out of the slot and waits for the monitor's check.
  const bool taken = eventually([] { return !*RECORDING_MANAGER.lock(); }, scaled(15s), 5ms);
  listing_gate_.open();
  stop.join();
  ASSERT_TRUE(taken);

  EXPECT_EQ(streams_of("mic").size(), 1u);
  EXPECT_FALSE(IS_RECORDING.load());
  log::flush();
  EXPECT_EQ(logs_.count("INFO", "app_lib::audio::device_monitor", "✅ Device 'Microphone' reconnected after"), 1u);
  EXPECT_EQ(logs_.count("INFO", kReturnTarget,
                        "Device 'Microphone' is back, but its recording is not active: nothing taken up"),
            1u);
  EXPECT_EQ(logs_.count("INFO", kReturnTarget, "🔄 Attempting to reconnect device"), 0u);
}

// The page asks for the device while the recording takes it up by itself: the two
// attempts run one after the other under the slot, and one microphone stream is left.
TEST_F(DeviceReturn, APageAttemptBesideTheRecordingsOwnLeavesOneStream) {
  start();
  lose_and_hold_the_return();
  std::expected<bool, std::string> asked;
  std::thread page([&] { asked = attempt_device_reconnect(*rig_.app, "Microphone", "Microphone"); });
  listing_gate_.open();
  page.join();
  wait_checks(3);

  EXPECT_EQ(asked, true);
  std::size_t open = 0;
  for (const auto& s : streams_of("mic")) open += s->released() ? 0 : 1;
  EXPECT_EQ(open, 1u);
  EXPECT_EQ(active_capture_status(), (CaptureStatus{true, {}}));
  EXPECT_TRUE(newest_stream_feeds_the_recording("mic"));
}

// A return whose stream cannot be started: one attempt, the stream stays stopped, the
// page says nothing is captured; the next return is taken up.
TEST_F(DeviceReturn, AFailedAttemptWaitsForTheNextReturn) {
  start();
  lose("mic");
  wait_checks(3);
  auto broken = testing::fake_microphone();
  broken.build_error = "device busy";
  rig_.host->add(broken);
  ASSERT_TRUE(eventually([&] { return rig_.host->build_attempts().size() == 2u; }, scaled(15s), 5ms));
  wait_checks(4);
  EXPECT_EQ(rig_.host->build_attempts().size(), 2u);
  EXPECT_EQ(active_capture_status(), (CaptureStatus{false, {{"Microphone", DeviceRole::Microphone}}}));

  rig_.host->remove("mic");
  wait_checks(3);
  bring_back_microphone();
  ASSERT_TRUE(eventually([&] { return active_capture_status() == CaptureStatus{true, {}}; }, scaled(15s), 5ms));
  EXPECT_EQ(rig_.host->build_attempts().size(), 3u);
  log::flush();
  EXPECT_EQ(logs_.count("ERROR", kReturnTarget, "Automatic reconnection error: device busy"), 1u);
}

}  // namespace
}  // namespace velmora::audio
