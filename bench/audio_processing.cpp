// Audio processing throughput, as seconds of audio processed per second of CPU time
// ("x realtime"; 100 x means 1% of one core):
//  (a) the streaming resampler 44.1 -> 48 kHz in 512-frame calls, next to libsoxr's
//      high-quality mode on the same input in the same blocks;
//  (b) the whole microphone chain (mix-down, resampler, high-pass filter, loudness
//      normaliser, limiter, chunk send) on 44.1 kHz stereo in 441-frame blocks, with a
//      loudness meter already holding 2 h of history, next to (a) alone, and its share of
//      a core next to libsoxr's streaming alone;
//  (c) 48 -> 16 kHz one-shot conversion of 10 s segments, next to libsoxr's one-shot
//      high-quality conversion.
#include <soxr.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/audio_processing.h"
#include "audio/capture/capture_processing.h"
#include "audio/resampling/sinc_resampler.h"
#include "bench_report.h"

using namespace velmora;
using namespace velmora::audio;

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <class F>
double cpu_seconds_of(F&& fn) {
  const double t0 = thread_cpu_seconds();
  fn();
  return thread_cpu_seconds() - t0;
}

// Speech-like test signal: two tones and a little noise.
std::vector<float> signal(std::size_t n, double rate, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    v[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                              0.1 * std::sin(2 * std::numbers::pi * 3100 * t)) +
           noise(rng);
  }
  return v;
}

double stream_ours(const std::vector<float>& x, std::size_t* produced) {
  auto r = SincResampler::create(44100, 48000);
  std::vector<float> out;
  out.reserve(600);
  std::size_t total = 0;
  const double cpu = cpu_seconds_of([&] {
    for (std::size_t at = 0; at + 512 <= x.size(); at += 512) {
      out.clear();
      r->process(std::span(x).subspan(at, 512), out);
      total += out.size();
    }
  });
  *produced = total;
  return cpu;
}

double stream_soxr(const std::vector<float>& x, std::size_t* produced) {
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_t s = soxr_create(44100, 48000, 1, &err, &io, &q, &rt);
  if (!s || err) {
    std::fprintf(stderr, "soxr_create failed: %s\n", err ? err : "?");
    return 0;
  }
  std::vector<float> out(2048);
  std::size_t total = 0;
  const double cpu = cpu_seconds_of([&] {
    for (std::size_t at = 0; at + 512 <= x.size(); at += 512) {
      std::size_t done = 0;
      soxr_process(s, x.data() + at, 512, nullptr, out.data(), out.size(), &done);
      total += done;
    }
  });
  soxr_delete(s);
  *produced = total;
  return cpu;
}

double mic_chain(const std::vector<float>& stereo, double history_hours, std::size_t* chunks_out) {
  auto state = std::make_shared<RecordingState>();
  auto [tx, rx] = core::unbounded_channel<AudioChunk>();
  state->audio_sender.set(tx);
  tx.close();
  state->start();
  auto device = std::make_shared<AudioDevice>(AudioDevice{"Bench Microphone", AudioDeviceType::Input});
  AudioCapture capture(device, DeviceType::Microphone, 44100, 2, state);
  if (history_hours > 0) {
    // One minute of audio, fed again and again: the meter keeps every gated block.
    auto minute = signal(48000 * 60, 48000, 11);
    const int minutes = static_cast<int>(history_hours * 60);
    for (int m = 0; m < minutes; ++m) capture.feed_loudness_meter(minute);
  }
  std::size_t chunks = 0;
  const double cpu = cpu_seconds_of([&] {
    for (std::size_t at = 0; at + 882 <= stereo.size(); at += 882) {
      capture.process_block(std::span(stereo).subspan(at, 882));
      while (rx.try_recv()) ++chunks;  // the pipeline's side, kept small
    }
  });
  *chunks_out = chunks;
  return cpu;
}

}  // namespace

int main() {
  constexpr double kSeconds = 120.0;

  // (a) streaming 44.1 -> 48 kHz.
  const auto mono = signal(static_cast<std::size_t>(44100 * kSeconds), 44100);
  const double audio_a = static_cast<double>(mono.size() / 512 * 512) / 44100.0;
  std::size_t ours_out = 0, soxr_out = 0;
  stream_ours(std::vector<float>(mono.begin(), mono.begin() + 44100), &ours_out);  // warm the kernel cache
  const double ours_cpu = stream_ours(mono, &ours_out);
  const double soxr_cpu = stream_soxr(mono, &soxr_out);
  const double ours_rt = audio_a / ours_cpu;
  bench::report("resampler_stream_44k1_to_48k", ours_rt, "x realtime", "libsoxr HQ streaming", audio_a / soxr_cpu,
                "x realtime");

  // (b) the microphone chain with 2 h of loudness history, next to (a) alone.
  std::vector<float> stereo(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  const double audio_b = static_cast<double>(mono.size() / 441 * 441) / 44100.0;
  std::size_t chunks = 0;
  const double chain_cpu = mic_chain(stereo, 2.0, &chunks);
  const double chain_rt = audio_b / chain_cpu;
  bench::report("mic_chain_44k1_stereo_441_blocks_2h_meter", chain_rt, "x realtime",
                "streaming resampler alone", ours_rt, "x realtime");
  // What the whole chain takes of one core, next to what libsoxr's resampling alone takes.
  bench::report("mic_chain_core_share", 100.0 / chain_rt, "% of a core", "libsoxr HQ streaming alone",
                100.0 * soxr_cpu / audio_a, "% of a core");
  std::size_t fresh_chunks = 0;
  const double fresh_cpu = mic_chain(stereo, 0.0, &fresh_chunks);
  bench::report("mic_chain_2h_meter_vs_fresh_meter", chain_rt, "x realtime", "fresh meter", audio_b / fresh_cpu,
                "x realtime");

  // Silence after sound: the filter's decaying state must not slow the chain down.
  std::vector<float> fading = stereo;
  std::fill(fading.begin() + static_cast<std::ptrdiff_t>(fading.size() / 8), fading.end(), 0.0f);
  std::size_t quiet_chunks = 0;
  const double quiet_cpu = mic_chain(fading, 0.0, &quiet_chunks);
  bench::report("mic_chain_mostly_silence", audio_b / quiet_cpu, "x realtime", "mic chain on sound",
                audio_b / fresh_cpu, "x realtime");

  // (c) 48 -> 16 kHz one-shot, 10 s segments.
  const auto segment_source = signal(static_cast<std::size_t>(48000 * 60), 48000, 3);
  constexpr std::size_t kSegment = 480'000;
  std::size_t produced = 0;
  resample_audio(std::span(segment_source).first(48000), 48000, 16000);  // warm the kernel cache
  const double oneshot_cpu = cpu_seconds_of([&] {
    for (std::size_t at = 0; at + kSegment <= segment_source.size(); at += kSegment) {
      produced += resample_audio(std::span(segment_source).subspan(at, kSegment), 48000, 16000).size();
    }
  });
  std::size_t soxr_produced = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  std::vector<float> soxr_buffer(kSegment / 3 + 16);
  const double soxr_oneshot_cpu = cpu_seconds_of([&] {
    for (std::size_t at = 0; at + kSegment <= segment_source.size(); at += kSegment) {
      std::size_t done = 0;
      soxr_oneshot(48000, 16000, 1, segment_source.data() + at, kSegment, nullptr, soxr_buffer.data(),
                   soxr_buffer.size(), &done, &io, &q, &rt);
      soxr_produced += done;
    }
  });
  const double audio_c = static_cast<double>(segment_source.size() / kSegment * kSegment) / 48000.0;
  bench::report("resample_oneshot_48k_to_16k_10s_segments", audio_c / oneshot_cpu, "x realtime",
                "libsoxr HQ one-shot", audio_c / soxr_oneshot_cpu, "x realtime");

  if (ours_out == 0 || soxr_out == 0 || chunks == 0 || produced == 0 || soxr_produced == 0) {
    std::fprintf(stderr, "a benchmark produced no output\n");
    return 1;
  }
  return 0;
}
