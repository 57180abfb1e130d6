// Peak memory of importing 10 and 30 minutes of a meeting (decoding, conversion to 16 kHz
// mono, speech detection, transcription with a stand-in engine, storing), above the
// peak of importing 10 seconds (the base: the program, the speech detector's model, the
// database), next to the size of the meeting's 16 kHz 32-bit float audio. The goal is a
// ratio of at most 1.5: the meeting held once, never copied again for its speech.
//
// The audio is speech in blocks of about half a minute (two spoken phrases, repeated
// with short pauses, which the detector joins into one segment), each followed by three
// seconds of silence, at 48 kHz stereo AAC in M4A: a minute of it is encoded once and
// repeated by stream copy. Each import runs in a child process of this program (started
// with "--import FILE FOLDER"), whose peak resident set the system reports when it ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/batch/batch_engine.h"
#include "audio/batch/batch_services.h"
#include "audio/ffmpeg/locate.h"
#include "audio/import/audio_import.h"
#include "bench_report.h"
#include "core/app_handle.h"
#include "core/free_memory.h"
#include "core/paths.h"
#include "core/process.h"
#include "database/app_state.h"
#include "database/manager.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr double kBytesPerMb = 1e6;
constexpr std::size_t kRate = 16'000;

// Answers every segment at once with the same words.
class StandInEngine final : public audio::BatchEngine {
 public:
  std::optional<std::string> current_model() override { return loaded_; }
  std::expected<void, std::string> discover() override { return {}; }
  std::expected<void, std::string> load(std::string_view model_id) override {
    loaded_ = std::string(model_id);
    return {};
  }
  std::expected<std::string, std::string> transcribe(std::vector<float>) override { return std::string("words"); }
  audio::BatchEngineHold hold(std::string_view, std::string_view) override { return std::make_shared<int>(0); }
  std::optional<std::string> unload() override {
    loaded_.reset();
    return std::nullopt;
  }

 private:
  std::optional<std::string> loaded_;
};

// The child: import `file` as a meeting under `folder`, print the audio's length.
int import_in_this_process(const char* file, const fs::path& folder) {
  core::keep_allocator_limits();  // as the program does at its start
  core::AppHandle app;
  app.paths = core::AppPaths::rooted_at(folder / "data");
  fs::create_directories(folder / "data");
  auto pool = database::DatabaseManager::connect((folder / "data" / "meeting_minutes.sqlite").string(),
                                                 (folder / "data" / "meeting_minutes.db").string());
  if (!pool) {
    std::fprintf(stderr, "database: %s\n", pool.error().text().c_str());
    return 1;
  }
  database::manage_app_state(app, database::DatabaseManager(*pool));
  audio::BatchServices services;
  auto engine = std::make_shared<StandInEngine>();
  services.engines = [engine]() -> std::shared_ptr<audio::BatchEngine> { return engine; };
  services.recordings_folder = folder / "recordings";
  auto result = audio::import_audio_pipeline(app, services, {.source_path = file, .title = "Bench"});
  pool->close();
  if (!result) {
    std::fprintf(stderr, "import failed: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("%.3f %llu\n", result->duration_seconds, static_cast<unsigned long long>(result->segments_count));
  return 0;
}

// One minute at 16 kHz: speech blocks of about 30 s (the fixture's two phrases again and
// again, 0.6 s apart), each followed by 3 s of silence.
std::vector<float> one_minute_of_meeting() {
  const std::vector<float> fixture =
      bench::read_pcm16_wav(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/vad_speech_16k.wav");
  // The fixture's words: samples [16000, 42566) and [82566, 106938).
  const std::span<const float> words[] = {std::span(fixture).subspan(16'000, 26'566),
                                          std::span(fixture).subspan(82'566, 24'372)};
  std::vector<float> out;
  const std::size_t minute = 60 * kRate;
  while (out.size() < minute) {
    const std::size_t block_end = out.size() + 30 * kRate;
    for (std::size_t i = 0; out.size() < block_end; ++i) {
      out.insert(out.end(), words[i % 2].begin(), words[i % 2].end());
      out.insert(out.end(), 6 * kRate / 10, 0.0f);
    }
    out.insert(out.end(), 3 * kRate, 0.0f);
  }
  out.resize(minute);
  return out;
}

struct Measured {
  double seconds = 0;  // of audio
  double peak_mb = 0;  // the child's peak resident set
};

Measured import_measured(const fs::path& file, const fs::path& folder) {
  auto run = bench::run_self_measured({"--import", file.string(), folder.string()});
  double seconds = 0;
  unsigned long long segments = 0;
  if (!run || std::sscanf(run->out.c_str(), "%lf %llu", &seconds, &segments) != 2 || segments == 0) {
    std::fprintf(stderr, "the import of %s failed: %s\n", file.c_str(), run ? run->out.c_str() : run.error().c_str());
    std::exit(1);
  }
  return {seconds, static_cast<double>(run->peak_rss_bytes) / kBytesPerMb};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--import") == 0) return import_in_this_process(argv[2], argv[3]);

  auto program = audio::ffmpeg::find_ffmpeg();
  if (!program) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("velmora-bench-import-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path minute = dir / "minute.m4a";
  {
    const std::vector<float> samples = one_minute_of_meeting();
    core::ProcessRequest request;
    request.program = *program;
    request.args = {"-nostdin", "-v",    "error", "-f", "f32le", "-ar", "16000", "-ac",  "1",  "-i",           "pipe:0",
                    "-ar",      "48000", "-ac",   "2",  "-c:a",  "aac", "-b:a",  "128k", "-y", minute.string()};
    request.input = std::as_bytes(std::span(samples));
    auto run = core::run_process(request);
    if (!run || !run->status.success()) {
      std::fprintf(stderr, "encoding the minute failed: %s\n", run ? run->err.c_str() : run.error().message.c_str());
      return 1;
    }
  }
  auto repeated = [&](const std::string& name, const std::vector<std::string>& length) {
    const fs::path out = dir / name;
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-stream_loop", "-1", "-i", minute.string()};
    args.insert(args.end(), length.begin(), length.end());
    args.insert(args.end(), {"-c", "copy", "-y", out.string()});
    bench::run_or_exit(*program, std::move(args));
    return out;
  };
  const fs::path base_file = repeated("base.m4a", {"-t", "10"});
  const Measured base = import_measured(base_file, dir / "base");
  std::printf("importing %.1f s takes a peak of %.1f MB (the base)\n", base.seconds, base.peak_mb);
  for (int minutes : {10, 30}) {
    const fs::path file = repeated(std::to_string(minutes) + "min.m4a", {"-t", std::to_string(minutes * 60)});
    const Measured run = import_measured(file, dir / std::to_string(minutes));
    const double audio_mb = run.seconds * kRate * sizeof(float) / kBytesPerMb;
    std::printf("importing %.1f s takes a peak of %.1f MB\n", run.seconds, run.peak_mb);
    bench::report("import_" + std::to_string(minutes) + "min_peak_memory_above_base", run.peak_mb - base.peak_mb, "MB",
                  "16 kHz float audio", audio_mb, "MB");
  }
  fs::remove_all(dir);
  return 0;
}
