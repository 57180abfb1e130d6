/*
 * Checks what a capture makes of delivered blocks: mixing down to mono, resampling to 48 kHz, the
 * microphone's gain and delay, chunk numbering, and its behaviour when paused, stopped or cut off
 * from its channel. Blocks go in through process_block, meet the shared recording state that
 * decides whether a chunk is sent, and come out of an in-memory channel that the test drains
 * afterwards, so no audio device takes part. The state must be started before a block counts,
 * which the rig does when it is built. System audio serves where samples must match exactly, since
 * the microphone path also filters, delays and scales.
 */
#include "audio/capture/capture_processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "audio/log_capture.h"
#include "audio/resampling/sinc_resampler.h"
#include "audio/sine_fit.h"

using namespace velmora;
using namespace velmora::audio;
using namespace std::chrono_literals;
using velmora::testing::sine;

namespace {

constexpr const char* kCaptureProcessingTestTarget = "app_lib::audio::stream";

// One recording with its capture channel held in memory. Every capture made from the same rig
// shares the state, and with it the pause and stop flags, the sender, the error count and the
// chunk statistics.
struct Rig {
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  // Must stay declared after the clock: members are initialised in declaration order, and this
  // initialiser passes the clock on.
  std::shared_ptr<RecordingState> state = std::make_shared<RecordingState>(clock);
  core::Receiver<AudioChunk> rx;

  // Leaves the recording started. Without a sender the state is recording but has nowhere to put
  // chunks, the situation of a pipeline that is not ready yet.
  explicit Rig(bool with_sender = true) {
    auto [tx, r] = core::unbounded_channel<AudioChunk>();
    rx = std::move(r);
    if (with_sender) state->audio_sender.set(tx);
    state->start();
  }

  // The device's own type follows from the role: a microphone is an input, anything else an
  // output.
  std::unique_ptr<AudioCapture> capture(DeviceType type, std::uint32_t rate, std::uint16_t channels,
                                        std::string name = "Test Device") {
    auto device = std::make_shared<AudioDevice>(
        AudioDevice{std::move(name), type == DeviceType::Microphone ? AudioDeviceType::Input : AudioDeviceType::Output});
    return std::make_unique<AudioCapture>(device, type, rate, channels, state);
  }

  // Takes only what is already queued and never waits, so call it after process_block has
  // returned.
  std::vector<AudioChunk> drain() {
    std::vector<AudioChunk> out;
    while (auto c = rx.try_recv()) out.push_back(std::move(*c));
    return out;
  }
};

// Repeats each sample once per channel. Mixing down averages the first two channels, and (s + s) ×
// 0.5 gives s back exactly, which is why tests can compare whole chunks with the mono source.
std::vector<float> interleave(const std::vector<float>& mono, std::size_t channels) {
  std::vector<float> out;
  for (float s : mono) out.insert(out.end(), channels, s);
  return out;
}

}  // namespace

// The divisor stays 2 however many channels there are: 0.2, 0.4, 1.0, 1.0 on four channels gives
// (0.2 + 0.4) / 2 = 0.3, and the other two are ignored. In the six-channel case the large 9s would
// show at once if a later channel leaked in.
TEST(Downmix, FirstTwoChannelsCount) {
  struct Case {
    std::vector<float> in;
    std::size_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.5f, -0.5f}, 2, {0.0f}},
      {{0.2f, 0.4f, 1.0f, 1.0f}, 4, {0.3f}},
      {{0.1f, 0.3f, 9, 9, 9, 9, -1, -1, 9, 9, 9, 9}, 6, {0.2f, -1.0f}},
      {{0.2f, 0.4f, 7, 0.8f}, 3, {0.3f, 0.4f}},  // a short last frame: its only sample × 0.5
      {{}, 2, {}},
  };
  for (const Case& c : cases) {
    auto got = downmix_to_mono(c.in, c.channels);
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.out[i]) << c.channels << " channels, " << i;
  }
}

// At 48 kHz nothing is buffered: each call yields its chunk at once, with ids from 0 and the
// recording time at which the block was handed in.
TEST(CaptureProcessing, NativeRateBlocksBecomeOneChunkEach) {
  for (DeviceType type : {DeviceType::System, DeviceType::Microphone}) {
    Rig rig;
    auto cap = rig.capture(type, 48000, 2);
    EXPECT_FALSE(cap->has_resampler());
    EXPECT_EQ(cap->has_normalizer(), type == DeviceType::Microphone);
    for (int i = 0; i < 3; ++i) {
      cap->process_block(interleave(sine(480, 440, 48000, 0.1), 2));
      // Advanced after the block, so the chunks are stamped 0, 0.01, 0.02 and, for the empty block
      // below, 0.03 s.
      rig.clock->advance(10ms);
    }
    // An empty block is not skipped: it takes id 3, goes out with no samples and counts as sent.
    cap->process_block({});
    auto chunks = rig.drain();
    ASSERT_EQ(chunks.size(), 4u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].chunk_id, i);
      EXPECT_EQ(chunks[i].sample_rate, 48000u);
      EXPECT_EQ(chunks[i].device_type, type);
      EXPECT_EQ(chunks[i].samples.size(), i < 3 ? 480u : 0u);
      EXPECT_DOUBLE_EQ(chunks[i].timestamp, 0.01 * static_cast<double>(i));
    }
    if (type == DeviceType::System) {
      auto expect = sine(480, 440, 48000, 0.1);
      EXPECT_EQ(chunks[0].samples, expect);  // mixed down, untouched otherwise
    } else {
      // The limiter's delay: the first 479 microphone samples are zero.
      for (std::size_t k = 0; k < 479; ++k) ASSERT_EQ(chunks[0].samples[k], 0.0f) << k;
      // Output 479 is the first input sample (sin 0); the second input sample opens the next chunk.
      EXPECT_EQ(chunks[0].samples[479], 0.0f);
      EXPECT_NE(chunks[1].samples[0], 0.0f);
    }
    EXPECT_EQ(rig.state->chunk_stats.get().chunks_sent, 4u);
    EXPECT_TRUE(rig.state->chunk_stats.get().last_chunk_time);
  }
}

// The converter takes 512 mono frames at a time, so 10 ms at 44.1 kHz (441 frames) is held back,
// without using up a chunk id. The second block makes 882 frames: 512 are converted to about 557
// samples and 370 stay for the next call.
TEST(CaptureProcessing, ResamplesThroughA512FrameBuffer) {
  Rig rig;
  auto cap = rig.capture(DeviceType::System, 44100, 2);
  ASSERT_TRUE(cap->has_resampler());
  auto block = interleave(sine(441, 1000, 44100, 0.5), 2);
  cap->process_block(block);
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_EQ(cap->next_chunk_id(), 0u);
  EXPECT_EQ(cap->buffered_samples(), 441u);
  cap->process_block(block);
  auto chunks = rig.drain();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_NEAR(static_cast<double>(chunks[0].samples.size()), 512 * 48000.0 / 44100.0, 1.0);
  EXPECT_EQ(chunks[0].chunk_id, 0u);
  EXPECT_EQ(chunks[0].sample_rate, 48000u);
  EXPECT_EQ(cap->buffered_samples(), 370u);
  EXPECT_EQ(cap->next_chunk_id(), 1u);
}

// Chunk borders must not depend on how the device cuts its blocks. The sizes cover a block below
// the buffer size, one that fills it exactly, one of two buffers and one of a single sample.
TEST(CaptureProcessing, OddBlockSizesJoinWithoutGaps) {
  Rig rig;
  auto cap = rig.capture(DeviceType::System, 44100, 1);
  auto x = sine(44100, 997, 44100, 0.5);
  const std::size_t sizes[] = {320, 441, 1024, 7, 512, 1, 999};
  std::size_t at = 0;
  for (std::size_t i = 0; at < x.size(); ++i) {
    std::size_t n = std::min(sizes[i % std::size(sizes)], x.size() - at);
    cap->process_block(std::span(x).subspan(at, n));
    at += n;
  }
  std::vector<float> joined;
  for (auto& c : rig.drain()) joined.insert(joined.end(), c.samples.begin(), c.samples.end());

  // The same stream through one converter, in whole 512-frame calls.
  auto reference = SincResampler::create(44100, 48000);
  std::vector<float> expect;
  const std::size_t whole = x.size() / 512 * 512;
  reference->process(std::span(x).first(whole), expect);
  // 44,100 frames hold 86 whole buffers (44,032 frames), so 68 frames are left waiting.
  EXPECT_EQ(cap->buffered_samples(), x.size() - whole);
  ASSERT_EQ(joined.size(), expect.size());
  // Exact equality, with no tolerance: the converter's history has to carry over from one
  // 512-frame call to the next just as it does in one long call.
  EXPECT_TRUE(joined == expect);
}

// Ids 0 to 3 are used up by the four blocks, but only 0 and 3 reach the channel. A consumer can
// therefore tell a pause from continuous audio by the jump in ids.
TEST(CaptureProcessing, PausedChunksAreCountedButNotSent) {
  Rig rig;
  auto cap = rig.capture(DeviceType::System, 48000, 1);
  std::vector<float> block(480, 0.25f);
  cap->process_block(block);
  ASSERT_TRUE(rig.state->pause());
  cap->process_block(block);
  cap->process_block(block);
  ASSERT_TRUE(rig.state->resume());
  cap->process_block(block);
  auto chunks = rig.drain();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].chunk_id, 0u);
  EXPECT_EQ(chunks[1].chunk_id, 3u);  // the gap shows the pause
  EXPECT_EQ(rig.state->chunk_stats.get().chunks_sent, 2u);
}

TEST(CaptureProcessing, NothingHappensWhileNotRecording) {
  Rig rig;
  auto cap = rig.capture(DeviceType::Microphone, 44100, 2);
  rig.state->stop();
  // 2048 values are 1024 stereo frames, enough for two full buffers. That no id is used and
  // nothing is buffered shows the block is turned away before any processing.
  cap->process_block(std::vector<float>(2048, 0.5f));
  EXPECT_EQ(cap->next_chunk_id(), 0u);
  EXPECT_EQ(cap->buffered_samples(), 0u);
  EXPECT_TRUE(rig.drain().empty());
}

// A missing sender is not an error: the id advances and the recording goes on, with only a debug
// record. Compare the closed channel below, which ends the recording.
TEST(CaptureProcessing, WithoutASenderTheChunkIsDroppedSilently) {
  velmora::testing::LogCapture logs;
  Rig rig(/*with_sender=*/false);
  auto cap = rig.capture(DeviceType::System, 48000, 1);
  cap->process_block(std::vector<float>(480, 0.1f));
  EXPECT_EQ(cap->next_chunk_id(), 1u);
  EXPECT_EQ(rig.state->error_count, 0u);
  EXPECT_TRUE(rig.state->is_recording);
  EXPECT_EQ(rig.state->chunk_stats.get().chunks_sent, 0u);
  EXPECT_EQ(logs.count("DEBUG", kCaptureProcessingTestTarget, "Audio pipeline not ready yet, skipping chunk 0"), 1u);
}

TEST(CaptureProcessing, ClosedChannelReportsAndStopsWithoutDeadlock) {
  velmora::testing::LogCapture logs;
  Rig rig;
  auto cap = rig.capture(DeviceType::Microphone, 48000, 1);
  rig.rx.close();
  // Run on its own thread: a self-deadlock would otherwise hang the test program.
  auto done = std::make_shared<std::promise<void>>();
  // The promise is shared with the detached thread so that it outlives whichever side finishes
  // first; the waiter can wake while set_value is still returning.
  auto finished = done->get_future();
  std::thread([cap = cap.get(), done] {
    cap->process_block(std::vector<float>(480, 0.1f));
    done->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(20s), std::future_status::ready) << "process_block did not return";
  // The failed send goes through the state's error handling, which records the kind, stops the
  // recording and drops the sender, all from inside process_block. That nesting is where a lock
  // held across the send would deadlock.
  EXPECT_EQ(rig.state->last_error.get(), AudioErrorKind::ChannelClosed);
  EXPECT_FALSE(rig.state->is_recording);
  EXPECT_FALSE(rig.state->audio_sender.get());
  EXPECT_EQ(logs.count("WARN", kCaptureProcessingTestTarget, "Failed to send audio chunk: Failed to send audio chunk"), 1u);
  // Further blocks do nothing now that the recording has stopped.
  cap->process_block(std::vector<float>(480, 0.1f));
  EXPECT_EQ(rig.state->error_count, 1u);
}

TEST(CaptureProcessing, MicrophoneGainSwitchesAfter19456Samples) {
  Rig rig;
  auto cap = rig.capture(DeviceType::Microphone, 48000, 1);
  // A 997 Hz tone at -33 LUFS; the 80 Hz filter leaves it nearly untouched.
  auto x = sine(48000, 997, 48000, std::pow(10.0, (-33 + 3.0103) / 20));
  // The tone's peak is 3.01 dB above its RMS level, hence the added 3.0103. From -33 to the -23
  // LUFS target is 10 dB, a factor of 10^(10/20) = 3.1623. The gain is read after 19,200 and
  // 19,680 samples, the block ends on either side of the switch at 19,456.
  for (std::size_t at = 0; at < x.size(); at += 480) {
    cap->process_block(std::span(x).subspan(at, 480));
    if (at + 480 == 19200) {
      EXPECT_EQ(cap->normalizer_gain(), 1.0f);
    }
    if (at + 480 == 19680) {
      EXPECT_NEAR(cap->normalizer_gain(), 3.1623f, 0.03f);
    }
  }
  std::vector<float> out;
  for (auto& c : rig.drain()) out.insert(out.end(), c.samples.begin(), c.samples.end());
  ASSERT_EQ(out.size(), x.size());
  // Output lags by 479 samples: compare the level before and after the switch.
  auto before = velmora::testing::fit_sine(out, 10000, 19455 + 479, 997, 48000);
  // The windows meet at 19,455 + 479 = 19,934, the switch point moved by the limiter's delay. The
  // first window starts at 10,000, clear of the delay and the filter's settling.
  auto after = velmora::testing::fit_sine(out, 19455 + 479, 24000, 997, 48000);
  EXPECT_NEAR(20 * std::log10(after.amplitude / before.amplitude), 10.0, 0.1);
}

TEST(CaptureProcessing, SilenceStaysSilence) {
  // A tone that stops: the filter's decaying state must reach exact zero, not linger
  // in subnormal numbers.
  Rig rig;
  auto cap = rig.capture(DeviceType::Microphone, 44100, 2);
  auto tone = interleave(sine(44100, 300, 44100, 0.3), 2);
  // 882 interleaved values are 441 stereo frames, 10 ms at 44.1 kHz.
  std::vector<float> quiet(882, 0.0f);
  for (std::size_t at = 0; at < tone.size(); at += 882) cap->process_block(std::span(tone).subspan(at, 882));
  for (int i = 0; i < 250; ++i) cap->process_block(quiet);  // 5 s
  auto chunks = rig.drain();
  ASSERT_FALSE(chunks.empty());
  for (auto& c : chunks) {
    for (float s : c.samples) ASSERT_FALSE(std::isnan(s));
  }
  // Only the last 20 chunks must be exactly zero, which leaves the filter time to decay. The
  // one-second tone and the silence give some 300 chunks, so the subtraction cannot wrap.
  for (std::size_t i = chunks.size() - 20; i < chunks.size(); ++i) {
    for (float s : chunks[i].samples) ASSERT_EQ(s, 0.0f) << "chunk " << i;
  }

  // Silence from the start: exact zeros and unity gain.
  Rig quiet_rig;
  auto quiet_cap = quiet_rig.capture(DeviceType::Microphone, 44100, 2);
  for (int i = 0; i < 100; ++i) quiet_cap->process_block(quiet);
  for (auto& c : quiet_rig.drain()) {
    for (float s : c.samples) ASSERT_EQ(s, 0.0f);
  }
  // One second is well past the point where the tone test sees the gain change, so silence must
  // not be turned up towards the target.
  EXPECT_EQ(quiet_cap->normalizer_gain(), 1.0f);
}

TEST(CaptureProcessing, CreationRecordsDescribeTheChain) {
  struct Case {
    DeviceType type;
    std::uint32_t rate;
    std::vector<std::pair<const char*, const char*>> records;  // level, text
  };
  const Case cases[] = {
      {DeviceType::Microphone, 48000,
       {{"INFO", "✅ [Microphone] Audio device 'Test Device' (Wired) uses 48000 Hz (matches pipeline)"},
        {"INFO", "Initializing high-pass filter: cutoff=80Hz @ 48000Hz"},
        {"INFO", "✅ High-pass filter initialized for microphone 'Test Device' (cutoff: 80 Hz)"},
        {"INFO", "✅ EBU R128 normalizer initialized for microphone 'Test Device' (target: -23 LUFS)"}}},
      {DeviceType::System, 44100,
       {{"WARN", "⚠️ SAMPLE RATE MISMATCH DETECTED ⚠️"},
        {"WARN", "🔄 [System] Audio device 'Test Device' (Wired) reports 44100 Hz (pipeline expects 48000 Hz)"},
        {"WARN", "🔄 Automatic resampling will be applied: 44100 Hz → 48000 Hz"},
        {"INFO", "   Resampling strategy: Small upsampling (sinc_len=256, Linear)"},
        {"INFO", "ℹ️ System audio 'Test Device' captured raw (no enhancement)"},
        {"INFO", "✅ Persistent resampler initialized for 'Test Device' (44100Hz → 48000Hz, chunk_size=512)"}}},
      {DeviceType::System, 96000, {{"INFO", "   Resampling strategy: Anti-aliased downsampling (sinc_len=512, Cubic)"}}},
      {DeviceType::System, 32000, {{"INFO", "   Resampling strategy: Moderate upsampling (sinc_len=384, Cubic)"}}},
      {DeviceType::System, 16000,
       {{"INFO", "   Resampling strategy: High-quality upsampling (sinc_len=512, Cubic interpolation)"}}},
      {DeviceType::System, 64000, {{"INFO", "   Resampling strategy: Moderate downsampling (sinc_len=384, Linear)"}}},
      {DeviceType::System, 0,
       {{"WARN", "⚠️ Failed to create persistent resampler: "}, {"WARN", ", will use fallback"}}},
  };
  for (const Case& c : cases) {
    // Has to exist before the capture is made, because the records are written during its
    // construction.
    velmora::testing::LogCapture logs;
    Rig rig;
    auto cap = rig.capture(c.type, c.rate, 2);
    for (auto [level, text] : c.records) EXPECT_EQ(logs.count(level, kCaptureProcessingTestTarget, text), 1u) << c.rate << ": " << text;
  }
}

TEST(CaptureProcessing, WithoutAPersistentResamplerEachBlockIsConvertedAlone) {
  // A zero rate leaves no resampler; the one-shot fallback then hands the block back
  // unchanged, and the chunk still goes out.
  Rig rig;
  auto cap = rig.capture(DeviceType::System, 0, 1);
  EXPECT_FALSE(cap->has_resampler());
  std::vector<float> block = {0.1f, 0.2f, 0.3f};
  cap->process_block(block);
  auto chunks = rig.drain();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samples, block);
  EXPECT_EQ(cap->buffered_samples(), 0u);
}

// A call with 511 frames is refused and leaves the output empty, so gathering full buffers is the
// caller's task. A full buffer gives 512 × 48,000 / 44,100 = 557.3 samples, and a zero rate gives
// no resampler at all.
TEST(PersistentResampler, TakesExactly512Frames) {
  auto r = PersistentResampler::create(44100);
  ASSERT_TRUE(r);
  std::vector<float> out;
  EXPECT_FALSE(r->process(std::vector<float>(511, 0.0f), out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(r->process(std::vector<float>(512, 0.0f), out));
  EXPECT_NEAR(static_cast<double>(out.size()), 557.3, 1.0);
  EXPECT_FALSE(PersistentResampler::create(0));
}
