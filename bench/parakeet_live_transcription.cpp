// What the live transcription costs the machine: the speech segments of a spoken file
// (the committed speech fixture, repeated to a minute, cut by the voice-activity
// detector as a live recording cuts it) go through the live worker, one after the other,
// with the full-size stand-in model of the decoding benchmark loaded as the live start
// loads it. The stand-in's random networks hear nothing in real speech (every step a
// blank), so each segment carries the stand-in's own audio of the same stretch, which
// they decode into about one token for every four frames, as speech. The CPU time of the whole process (every thread) per second of the recording
// has as its reference, in the same run, the same segments through the bare loop over
// the same networks opened with one thread and no spinning. Goal: within 1.3x of it.
// Beside it the worker's wall time against the recording's length (goal: well under it).
//
// Usage: bench_parakeet_live_transcription [SECONDS]   (default 60)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/transcription/engine.h"
#include "audio/transcription/worker.h"
#include "audio/vad/vad_processor.h"
#include "bench_report.h"
#include "core/channel.h"
#include "core/events.h"
#include "parakeet_bench_support.h"
#include "parakeet_engine/catalogue/engine.h"
#include "parakeet_engine/parakeet_model.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace pe = velmora::parakeet_engine;
namespace transcription = velmora::audio::transcription;

namespace {

[[noreturn]] void die(const std::string& what) { bench::parakeet_bench_die("bench_parakeet_live_transcription", what); }

constexpr std::uint32_t kRate = 16'000;
constexpr std::uint32_t kLiveRedemptionMs = 400;

// Counts the transcript updates; everything else is dropped.
class CountingSink final : public core::EventSink {
 public:
  std::size_t updates = 0;

 protected:
  std::expected<void, std::string> deliver(const std::optional<std::string>&, std::string_view event,
                                           const core::Json&) override {
    if (event == "transcript-update") ++updates;
    return {};
  }
};

// The fixture, repeated to at least `seconds`, cut into speech segments by the detector;
// each segment's samples then replaced by the same stretch of `sounds` (repeated).
std::vector<audio::SpeechSegment> spoken_segments(double seconds, const std::vector<float>& sounds,
                                                  double* recorded_seconds) {
  const std::vector<float> clip =
      bench::read_pcm16_wav(fs::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "vad_speech_16k.wav");
  if (clip.empty()) die("the speech fixture is missing");
  std::vector<float> recording;
  while (static_cast<double>(recording.size()) < seconds * kRate) recording.insert(recording.end(), clip.begin(), clip.end());
  *recorded_seconds = static_cast<double>(recording.size()) / kRate;
  auto vad = audio::vad::VadProcessor::create(kRate, kLiveRedemptionMs);
  if (!vad) die(vad.error());
  auto segments = vad->process(recording);
  if (!segments) die(segments.error());
  auto rest = vad->flush();
  if (!rest) die(rest.error());
  segments->insert(segments->end(), std::make_move_iterator(rest->begin()), std::make_move_iterator(rest->end()));
  for (auto& segment : *segments) {
    const auto start = static_cast<std::size_t>(segment.start_ms * kRate / 1000.0);
    for (std::size_t i = 0; i < segment.samples.size(); ++i) segment.samples[i] = sounds[(start + i) % sounds.size()];
  }
  return std::move(*segments);
}

struct Cost {
  double cpu = 0;
  double wall = 0;
};

// All segments through one live worker on this thread.
Cost through_the_worker(const std::shared_ptr<pe::ParakeetEngine>& engine,
                        const std::vector<audio::SpeechSegment>& segments, std::size_t* updates) {
  auto [sender, receiver] = core::bounded_channel<audio::AudioChunk>(segments.size() + 1);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    audio::AudioChunk chunk;
    chunk.samples = segments[i].samples;
    chunk.sample_rate = kRate;
    chunk.timestamp = segments[i].start_ms / 1000.0;
    chunk.chunk_id = i;
    if (!sender.try_send(std::move(chunk))) die("cannot queue a segment");
  }
  sender.close();
  auto sink = std::make_shared<CountingSink>();
  transcription::LiveContext context{sink};
  auto counters = std::make_shared<transcription::WorkerCounters>();
  counters->chunks_queued = segments.size();
  auto worker_engine = std::make_shared<transcription::ParakeetTranscriptionEngine>(engine);
  const double c0 = bench::process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto ran = transcription::run_transcription_worker(0, context, std::move(receiver), counters, worker_engine);
  Cost cost{bench::process_cpu_seconds() - c0,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
  if (!ran) die("the worker failed: " + ran.error());
  if (counters->chunks_completed != segments.size()) die("the worker did not complete every segment");
  *updates = sink->updates;
  return cost;
}

Cost through_the_bare_loop(bench::BareModel& bare, const std::vector<audio::SpeechSegment>& segments,
                           const onnxruntime::MemoryInfo& memory) {
  const double c0 = bench::process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& segment : segments) {
    std::vector<float> samples = segment.samples;
    (void)bench::bare_transcribe(bare, samples, memory);
  }
  return {bench::process_cpu_seconds() - c0,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  if (!(seconds > 0)) die("the length must be a positive number of seconds");
  const fs::path folder = bench::parakeet_standin_dir() / "model";
  if (!fs::exists(folder)) die(folder.string() + " is missing (build the `benchmarks` target to generate it)");

  double recorded = 0;
  const std::vector<audio::SpeechSegment> segments =
      spoken_segments(seconds, bench::read_f32_samples(bench::parakeet_standin_dir() / "audio_60s.f32"), &recorded);
  double speech = 0;
  for (const auto& s : segments) speech += static_cast<double>(s.samples.size()) / kRate;
  std::fprintf(stderr, "live transcription: %zu segments, %.1f s of speech in %.1f s\n", segments.size(), speech,
               recorded);

  auto engine = std::make_shared<pe::ParakeetEngine>(bench::parakeet_standin_dir() / "engine");
  {
    auto model = pe::load_parakeet_model_files(folder, true);
    if (!model) die("the model does not load: " + model.error().describe());
    engine->loaded_model.lock()->emplace(std::move(*model));
    *engine->loaded_model_id.lock() = "parakeet-tdt-0.6b-v3-int8";
  }
  auto& model = **engine->loaded_model.lock();
  bench::BareModel bare = bench::open_bare_model(folder, model, 1);
  auto memory = onnxruntime::MemoryInfo::cpu(model.preprocessor.session.library());
  if (!memory) die("no memory info");

  // A first pass of each warms both up; then the least of three.
  std::size_t updates = 0;
  (void)through_the_worker(engine, segments, &updates);
  (void)through_the_bare_loop(bare, segments, *memory);
  Cost worker{1e30, 1e30}, reference{1e30, 1e30};
  for (int round = 0; round < 3; ++round) {
    Cost w = through_the_worker(engine, segments, &updates);
    Cost r = through_the_bare_loop(bare, segments, *memory);
    worker = {std::min(worker.cpu, w.cpu), std::min(worker.wall, w.wall)};
    reference = {std::min(reference.cpu, r.cpu), std::min(reference.wall, r.wall)};
  }
  std::fprintf(stderr, "live transcription: %zu transcript updates a pass\n", updates);
  bench::report("live_transcription_cpu", worker.cpu / recorded, "CPU s per s of audio",
                "bare loop, one thread, no spinning", reference.cpu / recorded, "CPU s per s of audio");
  bench::report("live_transcription_wall", worker.wall, "s", "recording length", recorded, "s");
  return 0;
}
