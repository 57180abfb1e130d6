// The capture meter on scripted deliveries: steady audio, a stall of the capture thread
// made up by a burst, audio that never arrives (a gap, a source that runs short), a
// device clock that drifts, and blocks that arrive unevenly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "audio/capture/capture_meter.h"
#include "audio/log_capture.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using Instant = CaptureMeter::Instant;
constexpr const char* kMeterLogTarget = "app_lib::audio::stream";
constexpr std::size_t kMeterBlockFrames = 480;  // 10 ms at 48 kHz

// Delivers 10 ms blocks from `from` for `seconds` of audio; `arrival(i)` is when block i
// arrives, relative to `from`.
Instant deliver_meter_blocks(CaptureMeter& meter, Instant from, double seconds,
                const std::function<std::chrono::microseconds(std::size_t)>& arrival) {
  const auto blocks = static_cast<std::size_t>(std::llround(seconds * 100.0));
  Instant last = from;
  for (std::size_t i = 0; i < blocks; ++i) {
    last = from + arrival(i);
    meter.on_block(kMeterBlockFrames, last);
  }
  return last;
}
std::chrono::microseconds meter_block_on_time(std::size_t i) { return std::chrono::microseconds(i * 10'000); }

TEST(CaptureMeter, WhatCountsAsAudioThatNeverArrived) {
  struct Case {
    const char* name;
    // Delivers into the meter from the start instant; answers the instant of the summary.
    std::function<Instant(CaptureMeter&, Instant)> run;
    std::uint64_t overruns_min, overruns_max;
    double missing, captured;
  };
  const Case cases[] = {
      {"steady", [](CaptureMeter& m, Instant t) { return deliver_meter_blocks(m, t, 10.0, meter_block_on_time); },
       0, 0, 0.0, 10.0},
      {"a stall of 3 s made up by a burst",
       [](CaptureMeter& m, Instant t) {
         t = deliver_meter_blocks(m, t, 2.0, meter_block_on_time);
         // Nothing for 3 s, then the 3 s held by the server within 3 ms, then steady.
         t = deliver_meter_blocks(m, t + 3s, 3.0, [](std::size_t i) { return std::chrono::microseconds(i * 10); });
         return deliver_meter_blocks(m, t + 10ms, 5.0, meter_block_on_time);
       },
       0, 0, 0.0, 10.0},
      {"one second never delivered",
       [](CaptureMeter& m, Instant t) {
         t = deliver_meter_blocks(m, t, 2.0, meter_block_on_time);
         return deliver_meter_blocks(m, t + 1s + 10ms, 4.0, meter_block_on_time);
       },
       1, 1, 1.0, 6.0},
      {"a source that delivers 80 % of real time",
       [](CaptureMeter& m, Instant t) {
         return deliver_meter_blocks(m, t, 4.0, [](std::size_t i) { return std::chrono::microseconds(i * 12'500); });
       },
       // Each window's shortfall shows when the next one closes: 3 of the 4 here.
       3, 3, 0.6, 4.0},
      {"a device clock 200 ppm slow, for an hour",
       [](CaptureMeter& m, Instant t) {
         return deliver_meter_blocks(m, t, 3600.0, [](std::size_t i) { return std::chrono::microseconds(i * 10'002); });
       },
       0, 0, 0.0, 3600.0},
      {"blocks arriving up to 4 ms early or late",
       [](CaptureMeter& m, Instant t) {
         return deliver_meter_blocks(m, t, 10.0, [](std::size_t i) {
           const long long jitter = static_cast<long long>((i * 7919) % 9) * 1'000 - 4'000;
           return std::chrono::microseconds(static_cast<long long>(i) * 10'000 + 4'000 + jitter);
         });
       },
       0, 0, 0.0, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::testing::LogCapture logs;
    CaptureMeter meter("microphone 'Mic'", 48'000);
    const Instant start{};
    meter.started(start);
    const Instant end = c.run(meter, start + 250ms);
    const CaptureSummary s = meter.summary(end);
    EXPECT_GE(s.overruns, c.overruns_min);
    EXPECT_LE(s.overruns, c.overruns_max);
    EXPECT_NEAR(s.missing_seconds, c.missing, 0.05);
    EXPECT_NEAR(s.captured_seconds, c.captured, 1e-9);
    ASSERT_TRUE(s.first_audio_seconds.has_value());
    EXPECT_NEAR(*s.first_audio_seconds, 0.25, 0.01);
    log::flush();
    // One warning per overrun, so never more than one a second.
    EXPECT_EQ(logs.count("WARN", kMeterLogTarget, "Capture overrun on microphone 'Mic': about "), s.overruns);
  }
}

TEST(CaptureMeter, SummaryLine) {
  velmora::testing::LogCapture logs;
  CaptureMeter quiet("system audio 'Speakers'", 48'000);
  quiet.started(Instant{});
  quiet.log_summary(Instant{} + 2s);  // nothing ever arrived

  CaptureMeter gappy("microphone 'Mic'", 48'000);
  gappy.started(Instant{});
  const Instant t = deliver_meter_blocks(gappy, Instant{} + 500ms, 2.0, meter_block_on_time);
  gappy.log_summary(deliver_meter_blocks(gappy, t + 1s + 10ms, 3.0, meter_block_on_time) + 10ms);
  log::flush();
  EXPECT_EQ(logs.count("INFO", kMeterLogTarget,
                       "Capture summary for system audio 'Speakers': 0.00s of audio in 2.00s of streaming, first "
                       "audio after never, 0 overruns (0.00s missing)"),
            1u);
  EXPECT_EQ(logs.count("WARN", kMeterLogTarget,
                       "Capture summary for microphone 'Mic': 5.00s of audio in 6.50s of streaming, first audio "
                       "after 0.50s, 1 overruns (1.00s missing)"),
            1u);
}

}  // namespace
}  // namespace velmora::audio
