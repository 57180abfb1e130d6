// CPU of the audio pipeline per second of real-time audio, in per cent of one core, with
// both sources in 10 ms capture chunks, the real voice-activity detector (live mode), a
// stand-in saver that returns every window buffer, a drained transcription queue and
// the metrics batcher. Next to it, in the same run: the detector alone on the same mixed
// audio in the same 50 ms windows. CPU is the whole process's (all threads), so the
// detector's inference threads count on both sides.
//
// Goal: the pipeline in the live mode under 2 % of one core.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/pipeline/batch_processor.h"
#include "audio/pipeline/pipeline.h"
#include "audio/vad/vad_processor.h"
#include "bench_report.h"

using namespace velmora;
namespace vad = velmora::audio::vad;

namespace {

constexpr double kAudioSeconds = 300.0;
constexpr std::size_t kRate = 48'000;
constexpr std::size_t kChunk = 480;  // 10 ms, as capture delivers
constexpr std::size_t kWindow = 2'400;

std::vector<float> read_fixture_16k() {
  auto out = bench::read_pcm16_wav(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/vad_speech_16k.wav");
  if (out.empty()) throw std::runtime_error("fixture missing");
  return out;
}

// The speech fixture with three seconds of silence after it, repeated, at 48 kHz;
// `delay` samples of silence first and scaled by `gain`.
std::vector<float> source(const std::vector<float>& clip16, std::size_t delay, float gain) {
  const auto total = static_cast<std::size_t>(kAudioSeconds * kRate);
  std::vector<float> out(delay, 0.0f);
  out.reserve(total);
  while (out.size() < total) {
    for (float s : clip16) out.insert(out.end(), 3, s * gain);
    out.insert(out.end(), 3 * kRate, 0.0f);
  }
  out.resize(total);
  return out;
}

struct Run {
  double cpu_seconds = 0;
  std::size_t windows = 0;
  std::size_t segments = 0;
};

// The pipeline on its thread, fed as fast as it takes the audio.
Run pipeline_run(const std::vector<float>& mic, const std::vector<float>& sys, bool live) {
  auto state = std::make_shared<audio::RecordingState>();
  state->start();
  auto [cap_tx, cap_rx] = core::unbounded_channel<audio::AudioChunk>();
  auto [save_tx, save_rx] = core::unbounded_channel<audio::AudioChunk>();
  auto [ret_tx, ret_rx] = core::unbounded_channel<std::vector<float>>();
  auto [tr_tx, tr_rx] = core::bounded_channel<audio::AudioChunk>(audio::kTranscriptionQueueCapacity);

  const double t0 = bench::process_cpu_seconds();
  audio::AudioPipelineInputs in;
  in.state = state;
  in.capture = std::move(cap_rx);
  in.saver_sender = std::move(save_tx);
  in.buffer_return = std::move(ret_rx);
  in.metrics = audio::start_metrics_batcher();
  if (live) {
    auto processor = vad::VadProcessor::create(48'000, 400);
    if (!processor) throw std::runtime_error(processor.error());
    in.vad = std::move(*processor);
    in.transcription_sender = std::move(tr_tx);
  }
  auto task = audio::AudioPipeline::spawn(audio::AudioPipeline(std::move(in)));
  tr_tx.close();  // post-call: no queue, so the stand-in transcriber ends at once

  std::atomic<std::size_t> windows{0};
  std::jthread saver([&, rx = std::move(save_rx), ret = std::move(ret_tx)]() mutable {
    while (auto w = rx.recv()) {
      w->samples.clear();
      (void)ret.try_send(std::move(w->samples));
      windows.fetch_add(1);
      windows.notify_all();
    }
  });
  std::atomic<std::size_t> segments{0};
  std::jthread transcriber([&, rx = std::move(tr_rx)]() mutable {
    while (rx.recv()) segments.fetch_add(1);
  });

  double timestamp = 0;
  for (std::size_t at = 0; at + kChunk <= mic.size(); at += kChunk) {
    // Stay at most 100 windows ahead of the saver, as a real-time source would.
    for (auto seen = windows.load(); at / kWindow > seen + 100; seen = windows.load()) windows.wait(seen);
    for (int s = 0; s < 2; ++s) {
      const auto& src = s == 0 ? mic : sys;
      audio::AudioChunk chunk;
      chunk.samples.assign(src.begin() + static_cast<std::ptrdiff_t>(at),
                           src.begin() + static_cast<std::ptrdiff_t>(at + kChunk));
      chunk.timestamp = timestamp;
      chunk.chunk_id = at / kChunk;
      chunk.device_type = s == 0 ? audio::DeviceType::Microphone : audio::DeviceType::System;
      (void)cap_tx.try_send(std::move(chunk));
    }
    timestamp += static_cast<double>(kChunk) / kRate;
  }
  cap_tx.close();
  task.join();
  saver.join();
  transcriber.join();
  return Run{bench::process_cpu_seconds() - t0, windows.load(), segments.load()};
}

// The detector alone on the mixed audio, window by window.
Run vad_alone(const std::vector<float>& mixed) {
  const double t0 = bench::process_cpu_seconds();
  auto processor = vad::VadProcessor::create(48'000, 400);
  if (!processor) throw std::runtime_error(processor.error());
  Run run;
  for (std::size_t at = 0; at + kWindow <= mixed.size(); at += kWindow) {
    auto out = processor->process(std::span<const float>(mixed).subspan(at, kWindow));
    if (!out) throw std::runtime_error(out.error());
    run.segments += out->size();
    ++run.windows;
  }
  if (auto rest = processor->flush()) run.segments += rest->size();
  run.cpu_seconds = bench::process_cpu_seconds() - t0;
  return run;
}

}  // namespace

int main() {
  const auto clip = read_fixture_16k();
  const auto mic = source(clip, 0, 1.0f);
  const auto sys = source(clip, kRate * 3 / 2, 0.5f);  // the far side, 1.5 s later and quieter
  std::vector<float> mixed(mic.size());
  for (std::size_t i = 0; i < mic.size(); ++i) {
    const float s = mic[i] + sys[i];
    mixed[i] = std::abs(s) > 1.0f ? s / std::abs(s) : s;
  }

  (void)vad_alone(std::vector<float>(mixed.begin(), mixed.begin() + kRate * 10));  // warm up the library

  // Interleaved, best of two, so that both sides see the same machine state.
  Run live{1e9}, post{1e9}, alone{1e9};
  for (int round = 0; round < 2; ++round) {
    auto l = pipeline_run(mic, sys, true);
    auto p = pipeline_run(mic, sys, false);
    auto a = vad_alone(mixed);
    if (l.cpu_seconds < live.cpu_seconds) live = l;
    if (p.cpu_seconds < post.cpu_seconds) post = p;
    if (a.cpu_seconds < alone.cpu_seconds) alone = a;
  }
  std::fprintf(stderr, "  live: %zu windows, %zu segments; post-call: %zu windows; detector alone: %zu segments\n",
               live.windows, live.segments, post.windows, alone.segments);

  const auto percent = [](double cpu) { return cpu / kAudioSeconds * 100.0; };
  const std::string unit = "% of one core";
  bench::report("pipeline_live_cpu", percent(live.cpu_seconds), unit, "detector alone on the same windows",
                percent(alone.cpu_seconds), unit);
  bench::report("pipeline_post_call_cpu", percent(post.cpu_seconds), unit, "detector alone on the same windows",
                percent(alone.cpu_seconds), unit);
  return 0;
}
