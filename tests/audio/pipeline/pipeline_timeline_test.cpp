// The timeline of the mixed windows when a capture stream ends and a new one delivers
// again, on a clock that only the test moves: the time without capture becomes silence,
// the returning audio lands where it was captured, and the source that went on is never
// held back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "audio/log_capture.h"
#include "audio/pipeline/pipeline_rig.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using testing::constant;
using testing::PipelineRig;
using testing::PipelineRigOptions;

constexpr std::size_t kRate = 48'000;
constexpr std::size_t kChunk = 480;  // 10 ms

// The windows the pipeline has sent so far, waited for until there are `count`.
std::vector<float> timeline(PipelineRig& rig, std::size_t count) {
  std::vector<float> out;
  std::size_t windows = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (windows < count && std::chrono::steady_clock::now() < deadline) {
    auto w = rig.saver.recv_for(50ms);
    if (!w) continue;
    out.insert(out.end(), w->samples.begin(), w->samples.end());
    ++windows;
  }
  EXPECT_EQ(windows, count) << "windows sent";
  return out;
}

// A mark as the capture layer sends it when a stream starts or ends.
void mark(PipelineRig& rig, DeviceType source, StreamMark kind) {
  AudioChunk chunk;
  chunk.mark = kind;
  chunk.device_type = source;
  ASSERT_TRUE(rig.capture.try_send(std::move(chunk)).has_value());
}

// The index of the first sample from `from` on that equals `value`; the size when none.
std::size_t first_of(const std::vector<float>& samples, float value, std::size_t from = 0) {
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (samples[i] == value) return i;
  }
  return samples.size();
}

// The only microphone is lost at 1 s, the recording is paused for one second of the
// gap, and a new stream's first chunk arrives at 5 s of active time: 10 ms of audio that
// began at 4.99 s. Its start is announced by a mark, as the capture layer does, or not.
TEST(PipelineTimeline, NothingCapturedBecomesSilenceUpToTheReturn) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "return announced" : "return seen at its first chunk");
    auto clock = std::make_shared<core::FakeClock>();
    PipelineRigOptions options;
    options.system_available = false;
    options.clock = clock;
    PipelineRig rig(options);

    clock->advance(1s);
    for (int i = 0; i < 100; ++i) rig.mic(constant(kChunk, 0.25f));  // the first second
    mark(rig, DeviceType::Microphone, StreamMark::Ended);
    auto samples = timeline(rig, 20);

    clock->advance(1s);
    ASSERT_TRUE(rig.state->pause().has_value());
    clock->advance(1s);
    ASSERT_TRUE(rig.state->resume().has_value());
    clock->advance(2s);  // 4 s of active time: silence up to 3.8 s, the lag behind the clock
    auto silence = timeline(rig, 56);
    samples.insert(samples.end(), silence.begin(), silence.end());
    EXPECT_FALSE(rig.saver.recv_for(100ms).has_value()) << "silence ahead of the clock's lag";

    // A start announced long before the stream's first audio changes nothing: where the
    // audio belongs is known from its first chunk.
    if (announced) mark(rig, DeviceType::Microphone, StreamMark::Started);
    clock->advance(1s);
    for (int i = 0; i < 50; ++i) {
      rig.mic(constant(kChunk, 0.5f));
      clock->advance(10ms);
    }
    rig.finish();
    for (auto& w : rig.windows()) samples.insert(samples.end(), w.samples.begin(), w.samples.end());

    ASSERT_GE(samples.size(), 250'000u);
    EXPECT_EQ(first_of(samples, 0.0f), kRate) << "the first second is the microphone's";
    // The new audio begins at 4.99 s: no more than 1 ms off.
    const std::size_t back = first_of(samples, 0.5f);
    EXPECT_NEAR(static_cast<double>(back), 4.99 * kRate, 48.0);
    EXPECT_EQ(first_of(samples, 0.25f, kRate), samples.size()) << "nothing of the old stream after the first second";
    for (std::size_t i = kRate; i < back; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
    // The returning half second follows without a gap, to its last sample.
    EXPECT_EQ(first_of(samples, 0.0f, back), samples.size());
    EXPECT_EQ(samples.size() - back, 50 * kChunk);
  }
}

// In the live mode the detector hears the silence too, so the times of its speech
// segments (counted in samples from the first one it heard) stay on the recording's
// timeline: the returning audio reaches it at 2.99 s.
TEST(PipelineTimeline, TheDetectorHearsTheGapAsSilence) {
  auto clock = std::make_shared<core::FakeClock>();
  PipelineRigOptions options;
  options.system_available = false;
  options.clock = clock;
  options.live = true;
  options.script = {0.1f};
  PipelineRig rig(options);

  clock->advance(1s);
  for (int i = 0; i < 100; ++i) rig.mic(constant(kChunk, 0.25f));
  mark(rig, DeviceType::Microphone, StreamMark::Ended);
  (void)timeline(rig, 20);
  clock->advance(2s);
  for (int i = 0; i < 100; ++i) {
    rig.mic(constant(kChunk, 0.5f));
    clock->advance(10ms);
  }
  rig.finish();

  const auto& frames = rig.calls->frames;  // 30 ms at 16 kHz each
  auto loud = [](const std::vector<float>& frame) {
    return std::any_of(frame.begin(), frame.end(), [](float v) { return std::fabs(v) > 0.01f; });
  };
  std::size_t first_silent = 0;
  while (first_silent < frames.size() && loud(frames[first_silent])) ++first_silent;
  std::size_t first_back = first_silent;
  while (first_back < frames.size() && !loud(frames[first_back])) ++first_back;
  ASSERT_LT(first_back, frames.size());
  EXPECT_NEAR(static_cast<double>(first_silent) * 30.0, 1000.0, 30.0);
  EXPECT_NEAR(static_cast<double>(first_back) * 30.0, 2990.0, 30.0);
}

// The microphone is lost while system audio goes on: windows keep coming at the system's
// pace (no 400 ms wait for the missing source), and the returning microphone joins beside
// the system's latest audio.
TEST(PipelineTimeline, TheOtherSourceGoesOnAndTheReturnJoinsIt) {
  velmora::testing::LogCapture logs;
  auto clock = std::make_shared<core::FakeClock>();
  PipelineRigOptions options;
  options.clock = clock;
  PipelineRig rig(options);

  for (int i = 0; i < 50; ++i) {
    rig.mic(constant(kChunk, 0.25f));
    rig.system(constant(kChunk, 0.125f));
  }
  mark(rig, DeviceType::Microphone, StreamMark::Ended);
  for (int i = 0; i < 100; ++i) rig.system(constant(kChunk, 0.125f));
  // 1.5 s of system audio so far: every window made, none waiting for the microphone.
  auto samples = timeline(rig, 30);
  mark(rig, DeviceType::Microphone, StreamMark::Started);
  for (int i = 0; i < 50; ++i) {
    rig.system(constant(kChunk, 0.125f));
    rig.mic(constant(kChunk, 0.25f));
  }
  rig.finish();
  for (auto& w : rig.windows()) samples.insert(samples.end(), w.samples.begin(), w.samples.end());

  // Two seconds of system audio make the timeline, with nothing waiting at the end.
  EXPECT_EQ(samples.size(), 2 * kRate);
  EXPECT_EQ(first_of(samples, 0.125f), kRate / 2) << "both sources in the first half second";
  EXPECT_EQ(first_of(samples, 0.375f, kRate / 2), 3 * kRate / 2) << "the microphone joins at the system's 1.5 s";
  for (std::size_t i = kRate / 2; i < 3 * kRate / 2; ++i) ASSERT_EQ(samples[i], 0.125f) << i;
  for (std::size_t i = 3 * kRate / 2; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.375f) << i;
  log::flush();
  EXPECT_EQ(logs.count("WARN", "app_lib::audio::pipeline", "Microphone buffer overflow"), 0u);
  EXPECT_EQ(logs.count("ERROR", "app_lib::audio::pipeline", "SYSTEM AUDIO BUFFER OVERFLOW"), 0u);
}

// The system audio begins 1 s into the recording, beside the microphone's. Its first
// chunks come as they are captured, or its first 300 ms come in one chunk at 1.3 s, later
// than the lag the mix keeps for it (a capture thread that was starved reads all that its
// stream holds): then it follows the mix at once, none of it dropped. Either way the log
// says where its first sample lies.
TEST(PipelineTimeline, TheLogSaysWhereTheSystemAudioBegins) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "its first 300 ms come at once" : "each chunk as it is captured");
    velmora::testing::LogCapture logs;
    PipelineRig rig;
    auto stamp = [](int tick) { return 0.01 * tick; };
    for (int tick = 1; tick <= 100; ++tick) rig.mic(constant(kChunk, 0.25f), stamp(tick));
    for (int tick = 101; tick <= 200; ++tick) {
      rig.mic(constant(kChunk, 0.25f), stamp(tick));
      if (!late || tick > 130) {
        rig.system(constant(kChunk, 0.125f), stamp(tick));
      } else if (tick == 130) {
        rig.system(constant(30 * kChunk, 0.125f), stamp(130));
      }
    }
    rig.finish();
    std::vector<float> samples;
    for (auto& w : rig.windows()) samples.insert(samples.end(), w.samples.begin(), w.samples.end());
    log::flush();

    const std::size_t first = first_of(samples, 0.375f);
    ASSERT_LT(first, samples.size());
    std::optional<double> logged;
    for (const auto& line : logs.lines()) {
      const auto at = line.find("System audio begins at ");
      if (at != std::string::npos) logged = std::stod(line.substr(at + 23));
    }
    ASSERT_TRUE(logged.has_value());
    EXPECT_NEAR(*logged * kRate, static_cast<double>(first), 48.0) << "the log against the mix";
    if (late) {
      EXPECT_GT(static_cast<double>(first), 1.02 * kRate) << "it follows the mix, later than it began";
      EXPECT_EQ(logs.count("INFO", "app_lib::audio::pipeline", "after where it began"), 1u);
    } else {
      EXPECT_NEAR(static_cast<double>(first), 1.0 * kRate, 48.0);
      EXPECT_EQ(logs.count("INFO", "app_lib::audio::pipeline", "after where it began"), 0u);
    }
    // Nothing of it dropped: its 1 s follows its first sample to the end of the mix.
    std::size_t system_samples = 0;
    for (std::size_t i = first; i < samples.size(); ++i) system_samples += samples[i] >= 0.125f - 1e-6f ? 1 : 0;
    EXPECT_EQ(system_samples, kRate);
  }
}

// Both streams end at once (a reconnection stops them together) and start again: the
// pause between the two is silence, and the two sources stay aligned afterwards.
TEST(PipelineTimeline, BothStreamsRestartedKeepTheirTimeline) {
  auto clock = std::make_shared<core::FakeClock>();
  PipelineRigOptions options;
  options.clock = clock;
  PipelineRig rig(options);

  clock->advance(500ms);
  for (int i = 0; i < 50; ++i) {
    rig.mic(constant(kChunk, 0.25f));
    rig.system(constant(kChunk, 0.125f));
  }
  mark(rig, DeviceType::Microphone, StreamMark::Ended);
  mark(rig, DeviceType::System, StreamMark::Ended);
  auto samples = timeline(rig, 10);
  clock->advance(100ms);  // the reconnection's stop and wait
  mark(rig, DeviceType::Microphone, StreamMark::Started);
  mark(rig, DeviceType::System, StreamMark::Started);
  clock->advance(50ms);  // the first audio of both arrives 50 ms later, the system's first
  for (int i = 0; i < 50; ++i) {
    rig.system(constant(kChunk, 0.125f));
    rig.mic(constant(kChunk, 0.25f));
    clock->advance(10ms);
  }
  rig.finish();
  for (auto& w : rig.windows()) samples.insert(samples.end(), w.samples.begin(), w.samples.end());

  // The first new audio began at 0.64 s, and both sound together from there on.
  const std::size_t back = first_of(samples, 0.375f, kRate / 2);
  EXPECT_NEAR(static_cast<double>(back), 0.64 * kRate, 48.0);
  for (std::size_t i = kRate / 2; i < back; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
  EXPECT_EQ(first_of(samples, 0.125f, kRate / 2), samples.size()) << "the system audio alone, not aligned";
  EXPECT_EQ(first_of(samples, 0.25f, kRate / 2), samples.size()) << "the microphone alone, not aligned";
}

// A recording played out in ticks of 10 ms on the test's clock. Each source's stream
// delivers its own signal in stretches of ticks, in blocks of `block` ticks (a block
// delivered at tick k holds the audio of the `block` ticks up to k); both streams are
// announced at the start, a stretch after a loss is announced 50 ms before its first
// audio, a loss is marked after its last chunk, and the stop marks both ended. The
// saved timeline must be, sample for sample, the sum of what each source delivered at
// the time it was captured: nothing dropped, nothing moved, nothing left unmixed.
struct Stretch {
  int first;  // ticks, both included: the audio of (first - 1) x 10 ms to last x 10 ms
  int last;
};
struct SourcePlan {
  std::vector<Stretch> stretches;  // none: a stream that never delivers
  int block = 1;
  // Blocks (counted from 0 in each stretch) that come a tick late, with the next one: the
  // capture thread was late, or the sound server handed two over at once.
  std::set<int> late = {};
};
struct TimelineCase {
  const char* name;
  SourcePlan mic;
  SourcePlan system;
  int ticks;
};

float mic_signal(std::size_t i) { return 0.25f * static_cast<float>(std::sin(static_cast<double>(i) * 0.0123)); }
float system_signal(std::size_t i) { return 0.25f * static_cast<float>(std::cos(static_cast<double>(i) * 0.0071)); }

bool delivered(const SourcePlan& plan, std::size_t sample) {
  return std::any_of(plan.stretches.begin(), plan.stretches.end(), [&](const Stretch& s) {
    return sample >= static_cast<std::size_t>(s.first - 1) * kChunk &&
           sample < static_cast<std::size_t>(s.last) * kChunk;
  });
}

std::ostream& operator<<(std::ostream& os, const TimelineCase& c) { return os << c.name; }

class ScriptedTimeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(ScriptedTimeline, EverySampleIsSavedWhereItWasCaptured) {
  const TimelineCase& c = GetParam();
  velmora::testing::LogCapture logs;
  auto clock = std::make_shared<core::FakeClock>();
  PipelineRigOptions options;
  options.clock = clock;
  PipelineRig rig(options);

  struct Feed {
    DeviceType source;
    const SourcePlan& plan;
    float (*signal)(std::size_t);
    int pending = 0;
    int blocks = 0;                                         // of the current stretch so far
    std::optional<std::vector<float>> held = std::nullopt;  // a late block, sent at the next tick
    bool held_end = false;                                  // and its stream's end after it
  };
  Feed feeds[] = {{DeviceType::Microphone, c.mic, mic_signal}, {DeviceType::System, c.system, system_signal}};
  auto send_held = [&](Feed& f, int tick) {
    if (f.held) rig.send(f.source, std::move(*f.held), static_cast<double>(tick) / 100.0);
    f.held.reset();
    if (std::exchange(f.held_end, false)) mark(rig, f.source, StreamMark::Ended);
  };
  for (const Feed& f : feeds) mark(rig, f.source, StreamMark::Started);
  for (int tick = 1; tick <= c.ticks; ++tick) {
    clock->advance(10ms);
    for (Feed& f : feeds) {
      send_held(f, tick);
      for (std::size_t k = 0; k < f.plan.stretches.size(); ++k) {
        const Stretch& s = f.plan.stretches[k];
        if (k > 0 && tick == s.first - 5) mark(rig, f.source, StreamMark::Started);
        if (tick < s.first || tick > s.last) continue;
        if (tick == s.first) f.blocks = 0;
        ++f.pending;
        if ((tick - s.first + 1) % f.plan.block != 0 && tick != s.last) continue;
        std::vector<float> chunk;
        for (std::size_t i = static_cast<std::size_t>(tick - f.pending) * kChunk;
             i < static_cast<std::size_t>(tick) * kChunk; ++i) {
          chunk.push_back(f.signal(i));
        }
        f.pending = 0;
        const bool ends = tick == s.last && tick < c.ticks;
        if (f.plan.late.count(f.blocks++) > 0) {
          f.held = std::move(chunk);
          f.held_end = ends;
          continue;
        }
        rig.send(f.source, std::move(chunk), static_cast<double>(tick) / 100.0);
        if (ends) mark(rig, f.source, StreamMark::Ended);
      }
    }
  }
  for (Feed& f : feeds) send_held(f, c.ticks + 1);
  for (const Feed& f : feeds) mark(rig, f.source, StreamMark::Ended);  // the stop
  rig.finish();

  std::vector<float> saved;
  for (auto& w : rig.windows()) saved.insert(saved.end(), w.samples.begin(), w.samples.end());
  std::size_t last = 0;
  for (const Feed& f : feeds) {
    for (const Stretch& s : f.plan.stretches) last = std::max(last, static_cast<std::size_t>(s.last) * kChunk);
  }
  ASSERT_EQ(saved.size(), last) << "the saved audio ends with the last captured sample";
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const float a = delivered(c.mic, i) ? mic_signal(i) : 0.0f;
    const float b = delivered(c.system, i) ? system_signal(i) : 0.0f;
    ASSERT_EQ(saved[i], a + b) << "sample " << i << " (" << static_cast<double>(i) / kRate << " s)";
  }
  log::flush();
  EXPECT_EQ(logs.count("WARN", "app_lib::audio::pipeline", "Microphone buffer overflow"), 0u);
  EXPECT_EQ(logs.count("ERROR", "app_lib::audio::pipeline", "SYSTEM AUDIO BUFFER OVERFLOW"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, ScriptedTimeline,
    ::testing::Values(
        // The system stream's first audio comes 1.5 s after the microphone's.
        TimelineCase{"SystemLate", {{{1, 300}}}, {{{151, 300}}}, 300},
        TimelineCase{"MicrophoneLate", {{{101, 300}}, 3}, {{{1, 300}}}, 300},
        TimelineCase{"SystemNeverStarts", {{{1, 200}}}, {}, 200},
        // At the stop both queues hold audio, less than a window: the system delivers in
        // 70 ms blocks, the microphone 40 ms beyond the system's last.
        TimelineCase{"StopWithBothQueuesHolding", {{{1, 207}}}, {{{1, 203}}, 7}, 207},
        // The late system held the microphone back before; the microphone is lost with
        // the system's 40 ms blocks queued behind it, and comes back a second later.
        TimelineCase{"LostWithABacklogAndBack", {{{1, 200}, {301, 400}}}, {{{151, 400}}, 4}, 400},
        TimelineCase{"SystemLostAndBack", {{{1, 400}}, 2}, {{{1, 150}, {251, 400}}, 3}, 400},
        // Chunks that come late: the returning system's first two (they land where they
        // began all the same), and some of the microphone's, beside which it lands.
        TimelineCase{"LateChunks", {{{1, 400}}, 1, {3, 17, 160, 248, 249}}, {{{1, 150}, {251, 400}}, 1, {0, 1}}, 400}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::audio
