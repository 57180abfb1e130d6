// The device monitor: its checks as tables over scripted device lists, and its task.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "audio/devices/device_kinds.h"
#include "audio/devices/device_monitor.h"
#include "audio/log_capture.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using Listing = std::expected<std::vector<AudioDevice>, std::string>;

// Tests the device monitor on two levels. The table tests call DeviceCheck::run() themselves with
// scripted listings and read the resulting events from the channel handed to the check, so no real
// device or interval is involved. The task tests start a DeviceMonitor whose list_devices function
// is supplied by the test, read events from the receiver that create() returns, and then stop or
// release the monitor. Log lines are counted under the target named here, which is how the tests
// see steps that send no event.
constexpr const char* kMonitorCheckTestTarget = "app_lib::audio::device_monitor";
constexpr AudioDeviceType kIn = AudioDeviceType::Input;
constexpr AudioDeviceType kOut = AudioDeviceType::Output;

// Takes what is queued at this moment and does not wait, so an empty result means nothing has been
// sent yet. It therefore fits after a direct run() or after stop(), while a running task needs
// next_event().
std::vector<DeviceEvent> drain(core::Receiver<DeviceEvent>& rx) {
  std::vector<DeviceEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

const DeviceEvent kListChanged = DeviceEvent::list_changed();
DeviceEvent gone(std::string name, DeviceRole role = DeviceRole::Microphone) {
  return DeviceEvent::disconnected(std::move(name), role);
}
DeviceEvent back(std::string name, DeviceRole role = DeviceRole::Microphone) {
  return DeviceEvent::reconnected(std::move(name), role);
}

// One check after another over scripted lists; the events of each check.
TEST(DeviceCheckTable, EventsPerCheck) {
  const std::vector<AudioDevice> with_mic = {{"Speakers", kOut}, {"Mic", kIn}};
  // Swapping Mic for Other keeps the length at 2, so a check on this list can report a missing
  // microphone without a list change getting mixed in.
  const std::vector<AudioDevice> without_mic = {{"Speakers", kOut}, {"Other", kIn}};  // same count
  const std::vector<AudioDevice> fewer = {{"Speakers", kOut}};
  struct Case {
    const char* what;
    std::string device;  // watched as the microphone
    std::vector<Listing> lists;
    std::vector<std::vector<DeviceEvent>> events;  // per check
  };
  // Twelve lists in all: index 0 has the microphone, 1 to 10 lack it, and 11 has it again.
  std::vector<Listing> ten_missing(1, with_mic);
  for (int i = 0; i < 10; ++i) ten_missing.push_back(without_mic);
  ten_missing.push_back(with_mic);
  // Starts as twelve empty event lists, and just three are filled: the first listing, the second
  // miss (index 2) and the return (index 11). The empty ones at 3 to 10 prove that a disconnect is
  // not repeated while the device stays away.
  std::vector<std::vector<DeviceEvent>> ten_missing_events(12);
  ten_missing_events[0] = {kListChanged};
  ten_missing_events[2] = {gone("Mic")};
  ten_missing_events[11] = {back("Mic")};

  // Rows read as one event list per listing. A first listing is compared as if the count before it
  // were 0, so two devices report a change and an empty list does not. In the failed-listing row
  // the misses are at index 2 and 4; the failure between them neither adds a miss nor resets the
  // count, so the disconnect comes at index 4. The AirPods row lacks its device from index 0,
  // which puts the third miss at index 2.
  const std::vector<Case> cases = {
      {"first check reports the list as changed", "Mic", {with_mic, with_mic}, {{kListChanged}, {}}},
      {"missing once then back: reconnected, never disconnected",
       "Mic", {with_mic, without_mic, with_mic}, {{kListChanged}, {}, {back("Mic")}}},
      {"wired device: one disconnect at the second miss, one reconnect", "Mic", ten_missing, ten_missing_events},
      {"bluetooth device: disconnect at the third miss",
       "AirPods Mic", {without_mic, without_mic, without_mic, without_mic},
       {{kListChanged}, {}, {gone("AirPods Mic")}, {}}},
      {"an output endpoint with exactly the name counts as present",
       "Speakers", {with_mic, without_mic}, {{kListChanged}, {}}},
      {"letter case differs: missing", "mic", {with_mic, with_mic}, {{kListChanged}, {gone("mic")}}},
      {"count change only reported when the count changes",
       "Speakers", {with_mic, fewer, fewer, with_mic}, {{kListChanged}, {kListChanged}, {}, {kListChanged}}},
      {"failed listing changes nothing",
       "Mic", {with_mic, std::unexpected(std::string("busy")), without_mic, std::unexpected(std::string("busy")), without_mic},
       {{kListChanged}, {}, {}, {}, {gone("Mic")}}},
      {"empty first list: no list change, device missing",
       "Mic", {std::vector<AudioDevice>{}, std::vector<AudioDevice>{}}, {{}, {gone("Mic")}}},
  };
  for (const Case& c : cases) {
    // A new channel and a new check per row, because the missing count and the last device count
    // carry over from one run() to the next.
    auto [tx, rx] = core::unbounded_channel<DeviceEvent>();
    DeviceCheck check({new_monitored_device(c.device, DeviceRole::Microphone)}, tx, {});
    // Guards the indexing of c.events[i] in the loop below, since both tables are written by hand.
    ASSERT_EQ(c.lists.size(), c.events.size()) << c.what;
    for (std::size_t i = 0; i < c.lists.size(); ++i) {
      check.run(c.lists[i]);
      // Draining after each run ties an event to the check that sent it; one that came a check too
      // early or too late fails here.
      EXPECT_EQ(drain(rx), c.events[i]) << c.what << ", check " << i;
    }
  }
}

TEST(DeviceCheckTable, IntervalFollowsMissingDevices) {
  testing::LogCapture logs;
  auto [tx, rx] = core::unbounded_channel<DeviceEvent>();
  DeviceCheck check({new_monitored_device("Mic", DeviceRole::Microphone)}, tx, {});
  const std::vector<AudioDevice> present = {{"Mic", kIn}};
  const std::vector<AudioDevice> absent = {};
  // Before any check has run, the shorter interval already applies, so a device absent at the
  // start is noticed soon.
  EXPECT_EQ(check.interval(), 2s);
  EXPECT_EQ(check.run(present), 5s);
  EXPECT_EQ(check.run(present), 5s);
  EXPECT_EQ(check.run(absent), 2s);
  // A failed listing keeps the interval that was in force, here 2s from the check before.
  EXPECT_EQ(check.run(std::unexpected(std::string("busy"))), 2s);
  EXPECT_EQ(check.run(present), 5s);
  // The adjustment is logged on a change, not on every check: 2s to 5s, then 5s to 2s, then 2s to
  // 5s. The second present check and the failed one leave the interval alone and add no line.
  EXPECT_EQ(logs.count("DEBUG", kMonitorCheckTestTarget, "Adjusting monitor interval to 5s"), 2u);
  EXPECT_EQ(logs.count("DEBUG", kMonitorCheckTestTarget, "Adjusting monitor interval to 2s"), 1u);
  EXPECT_EQ(logs.count("ERROR", kMonitorCheckTestTarget, "Failed to list audio devices: busy"), 1u);
  EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "✅ Device 'Mic' reconnected after 1 missing checks"), 1u);
}

TEST(DeviceCheckTable, MicrophoneEventsComeBeforeSystemAudioAndAGoneConsumerIsHarmless) {
  auto [tx, rx] = core::unbounded_channel<DeviceEvent>();
  DeviceCheck check({new_monitored_device("Mic", DeviceRole::Microphone),
                     new_monitored_device("Speakers", DeviceRole::SystemAudio)},
                    tx, {});
  const std::vector<AudioDevice> none = {};
  // Two empty listings bring both wired devices to their second miss in the same check. The device
  // count stays 0, so no list change appears among the events.
  check.run(none);
  check.run(none);
  EXPECT_EQ(drain(rx), (std::vector<DeviceEvent>{gone("Mic"), gone("Speakers", DeviceRole::SystemAudio)}));
  { auto dropped = std::move(rx); }
  check.run(std::vector<AudioDevice>{{"Mic", kIn}});  // sends into a closed channel
  // The count must return to 0 even though the reconnect event has no receiver, so the check's own
  // state does not depend on delivery.
  EXPECT_EQ(check.devices()[0].missing_checks, 0u);
}

// A device whose capture stream was lost counts as missing from then on: its return is
// reported even when no check saw it gone, and its disconnect comes one check earlier.
// The listener hears every event right after it was queued.
TEST(DeviceCheckTable, ALostStreamCountsAsAMissingCheck) {
  const std::vector<AudioDevice> both = {{"Mic", kIn}, {"Speakers", kOut}};
  const std::vector<AudioDevice> mic_only = {{"Mic", kIn}};
  auto [tx, rx] = core::unbounded_channel<DeviceEvent>();
  std::vector<DeviceEvent> heard;
  DeviceCheck check({new_monitored_device("Mic", DeviceRole::Microphone),
                     new_monitored_device("Speakers", DeviceRole::SystemAudio)},
                    tx, {}, [&](const DeviceEvent& e) {
                      heard.push_back(e);
                      EXPECT_EQ(drain(rx), std::vector<DeviceEvent>{e}) << "heard before it was queued";
                    });
  check.run(both);
  // Drops the list change of the first check, so the next comparison holds just what follows the
  // lost stream.
  heard.clear();

  check.count_lost(DeviceRole::Microphone);  // a short drop-out: listed again at the next check
  EXPECT_EQ(check.devices()[0].missing_checks, 1u);
  EXPECT_EQ(check.devices()[1].missing_checks, 0u);
  // The loss had raised the microphone's count from 0 to 1, so finding it in the list is a return.
  // The result is back to 5s because nothing is missing any more.
  EXPECT_EQ(check.run(both), 5s);
  EXPECT_EQ(heard, (std::vector<DeviceEvent>{back("Mic")}));

  heard.clear();
  check.count_lost(DeviceRole::SystemAudio);  // gone for good: disconnected at the first check
  // The loss made it 1 and this check makes it 2, the limit for a wired device, so the disconnect
  // comes at once instead of one check later. The list also shrinks from 2 to 1, and that change
  // is sent first.
  check.run(mic_only);
  EXPECT_EQ(heard, (std::vector<DeviceEvent>{kListChanged, gone("Speakers", DeviceRole::SystemAudio)}));
  heard.clear();
  check.count_lost(DeviceRole::SystemAudio);  // missing already: nothing changes
  EXPECT_EQ(check.devices()[1].missing_checks, 2u);
  // Another miss after the disconnect was sent stays silent, as does the unchanged list length.
  check.run(mic_only);
  EXPECT_TRUE(heard.empty());
  check.run(both);
  EXPECT_EQ(heard, (std::vector<DeviceEvent>{kListChanged, back("Speakers", DeviceRole::SystemAudio)}));
}

TEST(DeviceEventText, DebugForm) {
  EXPECT_EQ(debug_text(gone("Mic")), R"(DeviceDisconnected { device_name: "Mic", device_type: Microphone })");
  EXPECT_EQ(debug_text(back("Out", DeviceRole::SystemAudio)),
            R"(DeviceReconnected { device_name: "Out", device_type: SystemAudio })");
  EXPECT_EQ(debug_text(kListChanged), "DeviceListChanged");
}

// A lister that serves scripted lists, then keeps serving the last one.
struct ScriptedLister {
  // Guards script and last, since next() is called by the monitor's task and not by the test body.
  std::mutex mutex;
  std::deque<Listing> script;
  // Starts as a successful empty listing, so a lister without a script reports no devices rather
  // than an error.
  Listing last = std::vector<AudioDevice>{};
  // Atomic so that a test can read it without taking the mutex.
  std::atomic<int> calls{0};
  Listing next() {
    std::lock_guard lock(mutex);
    calls += 1;
    if (!script.empty()) {
      last = script.front();
      script.pop_front();
    }
    return last;
  }
};

DeviceMonitor::Options fast_options(const std::shared_ptr<ScriptedLister>& lister) {
  DeviceMonitor::Options options;
  // The lambda holds its own shared_ptr, so the lister lives as long as the function does, even
  // when a task is still ending after its monitor was released.
  options.list_devices = [lister] { return lister->next(); };
  // The two intervals differ so that recorded waits show which one was chosen.
  options.intervals.while_present = 5ms;
  options.intervals.while_missing = 2ms;
  return options;
}

// Waits up to 20 seconds and gives nullopt when nothing comes, so a missing event fails the
// comparison instead of hanging the test.
std::optional<DeviceEvent> next_event(core::Receiver<DeviceEvent>& rx) {
  auto e = rx.recv_for(20s);
  if (!e) return std::nullopt;
  return std::move(*e);
}

TEST(DeviceMonitorTask, ReportsADisconnectAndTheReturnThenStops) {
  testing::LogCapture logs;
  auto lister = std::make_shared<ScriptedLister>();
  const std::vector<AudioDevice> both = {{"Speakers", kOut}, {"Mic", kIn}};
  const std::vector<AudioDevice> speakers_only = {{"Speakers", kOut}};
  // Traced through: list 1 reports the list (0 to 2), list 2 reports the change to 1 and is Mic's
  // first miss, list 3 is the second miss and sends the disconnect, list 4 is silent, and list 5
  // reports the change to 2 and the return. Later calls serve list 5 again and send nothing more.
  lister->script = {both, speakers_only, speakers_only, speakers_only, both};
  auto options = fast_options(lister);
  std::vector<std::chrono::milliseconds> waits;
  std::mutex waits_mutex;
  // Captures waits and its mutex by reference, so both are declared before the monitor and outlive
  // it.
  options.on_wait = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(waits_mutex);
    waits.push_back(d);
  };
  auto [monitor, rx] = DeviceMonitor::create(options);
  ASSERT_TRUE(monitor->start(AudioDevice{"Mic", kIn}, AudioDevice{"Speakers", kOut}));
  EXPECT_EQ(next_event(rx), kListChanged);
  EXPECT_EQ(next_event(rx), kListChanged);  // 2 -> 1 devices
  EXPECT_EQ(next_event(rx), gone("Mic"));
  EXPECT_EQ(next_event(rx), kListChanged);  // 1 -> 2
  EXPECT_EQ(next_event(rx), back("Mic"));
  // Returns after the task has ended, which makes the empty drain below conclusive: no late event
  // can still arrive.
  monitor->stop();
  EXPECT_FALSE(monitor->running());
  EXPECT_TRUE(drain(rx).empty());
  {
    std::lock_guard lock(waits_mutex);
    // The fifth check sends the last awaited event, and the wait after it is the sixth. How many
    // more follow depends on when stop() arrives, so just the first six are compared.
    ASSERT_GE(waits.size(), 6u);
    // First wait with the missing-device interval, then present, missing while the
    // microphone is away, present again.
    const std::vector<std::chrono::milliseconds> first = {2ms, 5ms, 2ms, 2ms, 2ms, 5ms};
    EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 6), first);
  }
  EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "🔍 Monitoring microphone: 'Mic' (Bluetooth: false)"), 1u);
  EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "🔍 Monitoring system audio: 'Speakers' (Bluetooth: false)"), 1u);
  EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "Device monitor received stop signal"), 1u);
  EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "Device monitor stopped"), 1u);
}

TEST(DeviceMonitorTask, StartRulesAndRememberedStop) {
  testing::LogCapture logs;
  auto lister = std::make_shared<ScriptedLister>();
  auto options = fast_options(lister);
  options.intervals.while_missing = 10min;  // the task would wait forever without a stop
  options.intervals.while_present = 10min;

  {
    auto [monitor, rx] = DeviceMonitor::create(options);
    auto r = monitor->start(std::nullopt, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No devices to monitor");
    EXPECT_FALSE(monitor->running());
    monitor->stop();  // returns at once; the stop stays pending
    EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "Stopping device monitor"), 1u);
    // Without a task there is nothing to wait for, yet stop() writes both its opening and its
    // closing line.
    EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "Device monitor stopped"), 1u);

    // A task started after that stop ends at its first wait: stop() returns although
    // the interval is ten minutes.
    ASSERT_TRUE(monitor->start(AudioDevice{"Mic", kIn}, std::nullopt));
    ASSERT_TRUE(monitor->start(AudioDevice{"Other", kIn}, std::nullopt));  // already running: only warns
    EXPECT_EQ(logs.count("WARN", kMonitorCheckTestTarget, "Device monitor already running"), 1u);
    monitor->stop();
    // The task waits before its first check, and the pending stop ends that wait, so the lister
    // was never asked and no event was sent.
    EXPECT_EQ(lister->calls.load(), 0);
    EXPECT_TRUE(drain(rx).empty());
  }

  // Releasing a running monitor signals its task without waiting; the task ends.
  auto [monitor, rx] = DeviceMonitor::create(options);
  ASSERT_TRUE(monitor->start(AudioDevice{"Mic", kIn}, std::nullopt));
  // The lister and the options outlive the monitor here, so the task can end in its own time.
  monitor.reset();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Two lines are expected because the log spans the whole test: one from the task in the block
  // above and one from the released monitor. The loop merely gives up at the deadline; the check
  // after it reports the failure.
  while (logs.count("INFO", kMonitorCheckTestTarget, "Device monitor received stop signal") < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "Device monitor received stop signal"), 2u);
}

TEST(DeviceMonitorTask, StopDuringACheckLetsTheCheckFinish) {
  std::mutex gate;
  std::condition_variable cv;
  // Both flags are guarded by gate: the lister sets in_check to show that a check has begun, and
  // the test sets release to let it go on.
  bool in_check = false, release = false;
  DeviceMonitor::Options options;
  options.intervals.while_missing = 1ms;
  options.intervals.while_present = 1ms;
  options.list_devices = [&]() -> Listing {
    std::unique_lock lock(gate);
    in_check = true;
    cv.notify_all();
    // Waiting gives up gate, which lets the test see in_check and later set release. Once release
    // is true, further checks pass straight through.
    cv.wait(lock, [&] { return release; });
    return std::vector<AudioDevice>{{"Speakers", kOut}};
  };
  auto [monitor, rx] = DeviceMonitor::create(options);
  ASSERT_TRUE(monitor->start(AudioDevice{"Mic", kIn}, std::nullopt));
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return in_check; }));
  }
  // stop() does not return until the running check is over, so it needs its own thread. Called
  // here directly, it would block before release could be set.
  std::thread stopper([&] { monitor->stop(); });
  std::this_thread::sleep_for(20ms);  // let stop() signal while the check is blocked
  {
    std::lock_guard lock(gate);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  // The check that was running sent its events before the task ended.
  auto events = drain(rx);
  ASSERT_FALSE(events.empty());
  // Looks at the first event alone: if the stop signal comes late, another check may run, miss Mic
  // a second time and add a disconnect.
  EXPECT_EQ(events.front(), kListChanged);
}

// Reported to a running monitor, from any thread: the next check counts it.
TEST(DeviceMonitorTask, AReportedLossIsCountedAtTheNextCheck) {
  testing::LogCapture logs;
  DeviceMonitor::Options options;
  // Mic is in every listing, so a reconnect can come only from the reported loss.
  options.list_devices = [] { return Listing(std::vector<AudioDevice>{{"Mic", kIn}}); };
  options.intervals.while_present = 5ms;
  options.intervals.while_missing = 2ms;
  auto [monitor, rx] = DeviceMonitor::create(options);
  ASSERT_TRUE(monitor->start(AudioDevice{"Mic", kIn}, std::nullopt));
  // Waits for the first check to have run, so Mic is known as present, with no misses, before the
  // loss is reported.
  EXPECT_EQ(next_event(rx), kListChanged);
  // Joined at once, so the report has been made from another thread before the test waits for its
  // effect.
  std::thread([&] { monitor->report_lost(DeviceRole::Microphone); }).join();
  EXPECT_EQ(next_event(rx), back("Mic"));
  monitor->stop();
  EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget,
                       "⚠️ Device 'Mic' lost its capture stream; counted missing until it is listed again"),
            1u);
  EXPECT_EQ(logs.count("INFO", kMonitorCheckTestTarget, "✅ Device 'Mic' reconnected after 1 missing checks"), 1u);
}

}  // namespace
}  // namespace velmora::audio
