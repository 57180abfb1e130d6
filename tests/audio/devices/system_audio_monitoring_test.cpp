// System-audio monitoring: the slot's start/stop/status sequence, concurrent starts, and
// the report path a detector uses (log line and event).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/devices/system_audio_detector.h"
#include "audio/log_capture.h"

namespace velmora::audio {
namespace {

// The slot carries the state between the calls: a start fills it, a stop empties it, and a refused
// call leaves it as it was. The status is read after each step to show this.
TEST(SystemAudioMonitoring, StartStopAndStatusInSequence) {
  testing::LogCapture log;
  ASSERT_TRUE(log.installed());
  SystemAudioDetectorSlot slot;
  auto events = std::make_shared<core::RecordingEventSink>();
  using R = std::expected<void, std::string>;

  EXPECT_EQ(system_audio_monitoring_status(slot), false);
  // R{} is an expected without an error, so comparing with it means that the call succeeded.
  EXPECT_EQ(start_system_audio_monitoring(slot, events), R{});
  EXPECT_EQ(system_audio_monitoring_status(slot), true);
  EXPECT_EQ(start_system_audio_monitoring(slot, events),
            R(std::unexpected(std::string("System audio monitoring is already active"))));
  // The refused second start must not have ended the monitoring that was already running.
  EXPECT_EQ(system_audio_monitoring_status(slot), true);
  EXPECT_EQ(stop_system_audio_monitoring(slot), R{});
  EXPECT_EQ(system_audio_monitoring_status(slot), false);
  // Stopping an idle slot is an error with its own text, not a silent success.
  EXPECT_EQ(stop_system_audio_monitoring(slot), R(std::unexpected(std::string("System audio monitoring is not active"))));
  EXPECT_EQ(system_audio_monitoring_status(slot), false);

  log::flush();
  // One successful start, one warning; this detector never reports.
  EXPECT_EQ(log.count("WARN", "app_lib::audio::system_detector", "System audio detection is only supported on macOS"),
            1u);
  EXPECT_TRUE(events->events().empty());
}

// Eight threads race for one slot, so each round must give 1 success and 7 refusals. Twenty rounds
// give a gap between checking and filling the slot more chances to show.
TEST(SystemAudioMonitoring, ConcurrentStartsLetExactlyOneSucceed) {
  SystemAudioDetectorSlot slot;
  auto events = std::make_shared<core::NullEventSink>();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ok{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        auto r = start_system_audio_monitoring(slot, events);
        if (r) {
          // An answer with any other error text is counted in neither total, so the two would no
          // longer add up to 8.
          ++ok;
        } else if (r.error() == "System audio monitoring is already active") {
          ++refused;
        }
      });
    }
    // The threads use this round's counters by reference, so they are joined before the counters
    // are read or go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    // Empties the slot for the next round. If this failed, all later starts would be refused, so
    // the test ends here.
    ASSERT_TRUE(stop_system_audio_monitoring(slot).has_value());
  }
}

// The callback is driven directly, with no detector running, so the log line and the event are
// tested on their own.
TEST(SystemAudioReports, StartedAndStoppedAreLoggedAndSent) {
  testing::LogCapture log;
  ASSERT_TRUE(log.installed());
  auto events = std::make_shared<core::RecordingEventSink>();
  auto callback = system_audio_event_callback(events);
  // The quotes inside the second name check the escaping, in the event's payload as well as in the
  // log line.
  callback(SystemAudioReport::started({"Zoom", "Web \"Meet\""}));
  callback(SystemAudioReport::stopped());
  callback(SystemAudioReport::started({}));

  auto sent = events->events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].window.has_value());
  EXPECT_EQ(sent[0].name, "system-audio-started");
  EXPECT_EQ(sent[0].payload.dump(), R"(["Zoom","Web \"Meet\""])");
  EXPECT_EQ(sent[1].name, "system-audio-stopped");
  // A stop carries null, whereas a start without any known app carries an empty array, so a
  // receiver can tell them apart.
  EXPECT_TRUE(sent[1].payload.is_null());
  EXPECT_EQ(sent[2].payload.dump(), "[]");

  log::flush();
  const char* target = "app_lib::audio::system_audio_commands";
  // The log puts a blank after the comma between names; the JSON payload above has none.
  EXPECT_EQ(log.count("INFO", target, R"(System audio started by apps: ["Zoom", "Web \"Meet\""])"), 1u);
  EXPECT_EQ(log.count("INFO", target, "System audio started by apps: []"), 1u);
  EXPECT_EQ(log.count("INFO", target, "System audio stopped"), 1u);
}

}  // namespace
}  // namespace velmora::audio
