// Voice-activity detection throughput, in seconds of audio per second of CPU (all
// threads of the process), on ten minutes of speech and silence, next to the bare model
// run alone in a tight loop with the same session options in the same run.
//
// - vad_batch_16k: whole-file detection (16 kHz input, redemption 2000 ms).
// - vad_live_48k: the live path, 48 kHz input in 50 ms windows (includes the 48 -> 16 kHz
//   conversion), redemption 400 ms.
// - vad_bare_model_1_thread: the bare model with one intra-op thread.
// Goal: the detector within 1.2x of the bare model (ratio >= 0.83).
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/vad/batch_detection.h"
#include "audio/vad/embedded_model.h"
#include "audio/vad/frame_classifier.h"
#include "audio/vad/vad_processor.h"
#include "bench_report.h"
#include "onnxruntime/session.h"

using namespace velmora;
namespace ort = velmora::onnxruntime;
namespace vad = velmora::audio::vad;

namespace {

constexpr double kAudioSeconds = 600.0;

std::vector<float> read_fixture() {
  // The fixture is a plain 44-byte-header PCM WAV (see its .txt).
  return bench::read_pcm16_wav(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/vad_speech_16k.wav");
}

// Ten minutes: the fixture (two phrases in silence) and three more seconds of silence, repeated.
std::vector<float> ten_minutes() {
  const auto clip = read_fixture();
  const auto total = static_cast<std::size_t>(kAudioSeconds * 16'000);
  std::vector<float> out;
  out.reserve(total);
  while (out.size() < total) {
    out.insert(out.end(), clip.begin(), clip.end());
    out.insert(out.end(), 48'000, 0.0f);
  }
  out.resize(total);
  return out;
}

// CPU seconds that `fn` takes.
template <class F>
double cpu_seconds(F&& fn) {
  const double t0 = bench::process_cpu_seconds();
  fn();
  return bench::process_cpu_seconds() - t0;
}

// The model alone: one session, tensors bound once, the state carried by swapping two
// buffer pairs, one run per 480-sample frame.
double bare_model_cpu(const std::vector<float>& audio, int threads) {
  auto env = ort::Environment::shared();
  if (!env) throw std::runtime_error(env.error().message);
  const auto& lib = (*env)->library();
  ort::SessionSettings settings = vad::kVadSessionSettings;
  settings.intra_op_threads = threads;
  auto options = settings.make_options(lib);
  auto session = ort::Session::from_memory(*env, vad::embedded_vad_model(), *options);
  auto memory = ort::MemoryInfo::cpu(lib);
  if (!session || !memory) throw std::runtime_error("session");
  std::array<float, 480> input{};
  std::int64_t sr = 16'000;
  std::array<std::array<float, 128>, 4> state{};
  float prob = 0;
  const std::int64_t in_shape[] = {1, 480}, st_shape[] = {2, 1, 64}, out_shape[] = {1, 1};
  auto in = *ort::Value::borrow_tensor(lib, *memory, std::span<float>(input), in_shape);
  auto srv = *ort::Value::borrow_tensor(lib, *memory, std::span<std::int64_t>(&sr, 1), {});
  std::vector<ort::Value> st;
  for (auto& s : state) st.push_back(*ort::Value::borrow_tensor(lib, *memory, std::span<float>(s), st_shape));
  std::vector<ort::Value> outs(3);
  outs[0] = *ort::Value::borrow_tensor(lib, *memory, std::span<float>(&prob, 1), out_shape);
  const char* in_names[] = {"input", "sr", "h", "c"};
  const char* out_names[] = {"output", "hn", "cn"};
  float sink = 0;
  const double cpu = cpu_seconds([&] {
    int cur = 0;
    for (std::size_t at = 0; at + 480 <= audio.size(); at += 480) {
      std::memcpy(input.data(), audio.data() + at, sizeof input);
      const int nxt = 1 - cur;
      const ort::Value* ins[] = {&in, &srv, &st[2 * cur], &st[2 * cur + 1]};
      outs[1] = std::move(st[2 * nxt]);
      outs[2] = std::move(st[2 * nxt + 1]);
      if (!session->run(nullptr, in_names, ins, out_names, outs)) throw std::runtime_error("run");
      st[2 * nxt] = std::move(outs[1]);
      st[2 * nxt + 1] = std::move(outs[2]);
      cur = nxt;
      sink += prob;
    }
  });
  std::fprintf(stderr, "  bare model (%d threads): mean p %.3f\n", threads, sink / (audio.size() / 480));
  return cpu;
}

double batch_cpu(const std::vector<float>& audio) {
  std::size_t found = 0;
  const double cpu = cpu_seconds([&] {
    auto out = vad::detect_speech_segments(audio, 2000, [](std::uint32_t, std::size_t) { return true; });
    if (!out) throw std::runtime_error(out.error());
    found = out->size();
  });
  std::fprintf(stderr, "  batch 16 kHz: %zu segments\n", found);
  return cpu;
}

double live_cpu(const std::vector<float>& audio48) {
  auto processor = vad::VadProcessor::create(48'000, 400);
  if (!processor) throw std::runtime_error(processor.error());
  std::size_t found = 0;
  const double cpu = cpu_seconds([&] {
    for (std::size_t at = 0; at < audio48.size(); at += 2400) {
      auto out = processor->process(std::span<const float>(audio48).subspan(at, std::min<std::size_t>(2400, audio48.size() - at)));
      if (!out) throw std::runtime_error(out.error());
      found += out->size();
    }
    auto rest = processor->flush();
    if (rest) found += rest->size();
  });
  std::fprintf(stderr, "  live 48 kHz: %zu segments\n", found);
  return cpu;
}

}  // namespace

int main() {
  const auto audio = ten_minutes();
  std::vector<float> audio48(audio.size() * 3);
  for (std::size_t i = 0; i < audio48.size(); ++i) audio48[i] = audio[i / 3];

  // Warm up the library and the first session.
  (void)bare_model_cpu(std::vector<float>(audio.begin(), audio.begin() + 16'000 * 10), 4);

  // Interleaved, best of two, so that both sides see the same machine state.
  double bare = 1e9, batch = 1e9, live = 1e9, bare1 = 1e9;
  for (int round = 0; round < 2; ++round) {
    bare = std::min(bare, bare_model_cpu(audio, 4));
    batch = std::min(batch, batch_cpu(audio));
    live = std::min(live, live_cpu(audio48));
    bare1 = std::min(bare1, bare_model_cpu(audio, 1));
  }
  const std::string unit = "audio s/CPU s";
  bench::report("vad_batch_16k_throughput", kAudioSeconds / batch, unit, "bare model, 4 threads, no spinning",
                kAudioSeconds / bare, unit);
  bench::report("vad_live_48k_throughput", kAudioSeconds / live, unit, "bare model, 4 threads, no spinning",
                kAudioSeconds / bare, unit);
  bench::report("vad_bare_model_1_thread_throughput", kAudioSeconds / bare1, unit,
                "bare model, 4 threads, no spinning", kAudioSeconds / bare, unit);
  return 0;
}
