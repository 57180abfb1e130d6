// Level monitoring: the synthetic levels and payload, and the monitor task's starts,
// restarts and stops, with events recorded in memory.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/devices/level_monitor.h"
#include "audio/log_capture.h"
#include "support/eventually.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;

// The level after `passes` passes, with the phase added up in 32-bit floats.
float monitor_level_after(int passes) {
  float phase = 0.0f;
  for (int i = 0; i < passes; ++i) phase += 0.1f;
  return std::fabs(std::sin(phase)) * 0.8f;
}

// The pass number (1, 2, ...) whose level an event carries; 0 when none of the first 63 matches.
int pass_of(const core::Json& payload) {
  const double level = payload["levels"][0]["rms_level"].get<double>();
  for (int k = 1; k <= 63; ++k) {
    if (std::abs(level - monitor_level_after(k)) < 1e-7) return k;
  }
  return 0;
}

TEST(SyntheticLevels, ValuesAndPayloadShape) {
  auto levels = synthetic_levels({"Mic A", "Mic B"}, 0.1f);
  ASSERT_EQ(levels.size(), 2u);
  for (const auto& level : levels) {
    EXPECT_NEAR(level.rms_level, 0.0799, 1e-4);
    EXPECT_NEAR(level.peak_level, 0.0958, 1e-4);
    EXPECT_FALSE(level.is_active);
    EXPECT_EQ(level.device_type, "input");
  }
  auto payload = audio_levels_payload(std::chrono::system_clock::time_point(1'700'000'000'123ms), levels);
  EXPECT_EQ(payload.dump(),
            R"({"timestamp":1700000000123,"levels":[)"
            R"({"device_name":"Mic A","device_type":"input","rms_level":0.07986674,"peak_level":0.09584009,"is_active":false},)"
            R"({"device_name":"Mic B","device_type":"input","rms_level":0.07986674,"peak_level":0.09584009,"is_active":false}]})");

  // Active above 0.1; the peak tops out at 0.96.
  auto high = synthetic_levels({"Mic"}, 1.5707964f);
  EXPECT_NEAR(high[0].rms_level, 0.8, 1e-6);
  EXPECT_NEAR(high[0].peak_level, 0.96, 1e-6);
  EXPECT_TRUE(high[0].is_active);

  // Before 1970 the time stamp is 0; no devices give an empty list.
  EXPECT_EQ(audio_levels_payload(std::chrono::system_clock::time_point(-5s), {}).dump(),
            R"({"timestamp":0,"levels":[]})");
}

class LevelMonitorTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.installed());
    app_.events = events_;
  }
  // Every task the test started ends with its last line before the log goes, so none
  // writes into the next test's log.
  void TearDown() override {
    stop_level_monitoring();
    EXPECT_TRUE(velmora::testing::eventually(
        [&] {
          log::flush();
          return log_.count("INFO", kTarget, "Audio level monitoring task ended") ==
                 log_.count("INFO", kTarget, "Starting simplified audio level monitoring");
        },
        velmora::testing::scaled(10s), 10ms));
  }
  static constexpr const char* kTarget = "app_lib::audio::simple_level_monitor";
  testing::LogCapture log_;
  core::AppHandle app_;
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
};

TEST_F(LevelMonitorTask, EmitsTheCurveForEveryDeviceUntilStopped) {
  EXPECT_FALSE(LEVEL_MONITOR_RUNNING.load());
  start_level_monitoring(app_, {"Mic A", "Mic B", "Mic A"});
  EXPECT_TRUE(LEVEL_MONITOR_RUNNING.load());
  auto got = events_->wait_for("audio-levels", 5, 10s);
  ASSERT_GE(got.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& payload = got[i].payload;
    EXPECT_FALSE(got[i].window.has_value());  // to all windows
    EXPECT_EQ(pass_of(payload), static_cast<int>(i + 1)) << payload.dump();
    ASSERT_EQ(payload["levels"].size(), 3u);
    EXPECT_EQ(payload["levels"][2]["device_name"], "Mic A");
    for (const auto& level : payload["levels"]) {
      EXPECT_EQ(level["rms_level"], payload["levels"][0]["rms_level"]);
      EXPECT_EQ(level["peak_level"], payload["levels"][0]["peak_level"]);
      EXPECT_EQ(level["is_active"], payload["levels"][0]["is_active"]);
    }
    EXPECT_GT(payload["timestamp"].get<std::uint64_t>(), 1'600'000'000'000u);
  }
  EXPECT_FALSE(got[0].payload["levels"][0]["is_active"].get<bool>());
  EXPECT_TRUE(got[4].payload["levels"][0]["is_active"].get<bool>());  // level 0.38

  stop_level_monitoring();
  EXPECT_FALSE(LEVEL_MONITOR_RUNNING.load());
  const auto at_stop = events_->events_named("audio-levels").size();
  std::this_thread::sleep_for(400ms);
  EXPECT_LE(events_->events_named("audio-levels").size(), at_stop + 1);
  log::flush();
  EXPECT_EQ(log_.count("INFO", "app_lib::audio::simple_level_monitor", "Audio level monitoring task ended"), 1u);
}

TEST_F(LevelMonitorTask, ARestartEndsTheOldTaskAndBeginsAgain) {
  start_level_monitoring(app_, {"Old"});
  ASSERT_EQ(events_->wait_for("audio-levels", 8, 10s).size(), 8u);
  start_level_monitoring(app_, {"New"});
  // The old task may still finish the pass under way: one more of its events at most.
  const std::size_t before_new = events_->events_named("audio-levels").size() + 1;
  auto got = events_->wait_for("audio-levels", before_new + 8, 30s);
  std::size_t first_new = 0;
  while (first_new < got.size() && got[first_new].payload["levels"][0]["device_name"] == "Old") ++first_new;
  ASSERT_GE(got.size() - first_new, 8u);
  // One stream only: the new task's passes 1, 2, 3, ... with nothing of the old one after it.
  for (std::size_t i = first_new; i < got.size(); ++i) {
    EXPECT_EQ(got[i].payload["levels"][0]["device_name"], "New") << i;
    EXPECT_EQ(pass_of(got[i].payload), static_cast<int>(i - first_new + 1)) << i;
  }
  log::flush();
  EXPECT_EQ(log_.count("INFO", "app_lib::audio::simple_level_monitor", "Audio level monitoring task ended"), 1u);
  EXPECT_EQ(log_.count("INFO", "app_lib::audio::simple_level_monitor",
                       R"(Starting simplified audio level monitoring for devices: ["New"])"),
            1u);
}

TEST_F(LevelMonitorTask, QuickRestartsLeaveOneTask) {
  // Restarts far quicker than a pass, from several threads at once.
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back([&, i] { start_level_monitoring(app_, {"Mic " + std::to_string(i)}); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(LEVEL_MONITOR_RUNNING.load());
  // Once the five replaced tasks have ended, only the last one reports.
  ASSERT_TRUE(velmora::testing::eventually(
      [&] {
        log::flush();
        return log_.count("INFO", "app_lib::audio::simple_level_monitor", "Audio level monitoring task ended") == 5u;
      },
      30s));
  events_->clear();
  auto got = events_->wait_for("audio-levels", 8, 30s);
  ASSERT_GE(got.size(), 8u);
  const auto device = got[0].payload["levels"][0]["device_name"];
  const int first = pass_of(got[0].payload);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].payload["levels"][0]["device_name"], device);
    EXPECT_EQ(pass_of(got[i].payload), first + static_cast<int>(i));
  }
  log::flush();
  EXPECT_EQ(log_.count("INFO", "app_lib::audio::simple_level_monitor", "Audio level monitoring task ended"), 5u);
}

TEST_F(LevelMonitorTask, NoDevicesGiveEmptyLevels) {
  start_level_monitoring(app_, {});
  auto got = events_->wait_for("audio-levels", 2, 10s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload["levels"].dump(), "[]");
}

}  // namespace
}  // namespace velmora::audio
