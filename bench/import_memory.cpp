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
// with "--import FILE FOLDER AVAILABLE CANCEL_AFTER"), whose peak resident set the
// system reports when it ends.
//
// Then files that say less than they hold, each beside its reference in the same run:
//   - 36 minutes of the meeting as 8 kHz FLAC (just past a power of two of samples at
//     16 kHz, where a buffer grown by doubling costs the most) with its length stated,
//     and the same file with the length in its header zeroed: the goal is a peak within
//     1.25 times the stated one's;
//   - a cancel 2 s into an import of an 8 Hz FLAC in frames of 65,535 samples (2 h
//     16 min of audio each, 8 h 53 min in 8 KB, no length stated), against the same
//     cancel of the 36 minutes without their length: the goal is an end within a second;
//   - with 400 MiB available (a bound of 1 h 12 min, 280 MB of 16 kHz audio): two hours
//     of 1 kHz silence without its length, refused at the bound, against the base's peak
//     and the bound's audio; and one frame of 18 h 12 min at 1 Hz, refused before it is
//     converted, against the base's peak;
//   - with 200 MiB available (a bound of 36 min 24 s): a FLAC file of a few hundred
//     bytes, written by hand, whose 20 frames of 48 kHz are followed by three that
//     state 1 Hz (2,000 samples each, 33 min 20 s a frame), refused at the second of
//     them, against the base's peak and the bound's 16 kHz audio; and, with the memory
//     there is, a cancel 2 s into its 1 h 40 min of such frames, against the same cancel
//     of the 36 minutes without a length.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audio/batch/batch_engine.h"
#include "audio/batch/batch_job.h"
#include "audio/batch/batch_services.h"
#include "audio/decoder/decode_bound.h"
#include "audio/decoder/hand_made_flac.h"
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

// The child: import `file` as a meeting under `folder`, with `available` bytes of
// memory ("-": what the system says) and a cancel `cancel_after` seconds in ("-": none).
// Prints "ok <audio seconds> <segments>", or "error <seconds> <message>": the seconds
// from the cancel (or, without one, from the start) to the import's end.
int import_in_this_process(const char* file, const fs::path& folder, const char* available, const char* cancel_after) {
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
  if (std::strcmp(available, "-") != 0) {
    const std::uint64_t bytes = std::strtoull(available, nullptr, 10);
    services.decode.limits.available_memory = [bytes] { return std::optional<std::uint64_t>(bytes); };
  }
  auto claim = audio::claim_batch_job(audio::BatchRoad::Import);
  if (!claim) {
    std::fprintf(stderr, "claim: %s\n", claim.error().c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> from{Clock::now().time_since_epoch().count()};
  std::jthread canceller;
  if (std::strcmp(cancel_after, "-") != 0) {
    const double delay = std::strtod(cancel_after, nullptr);
    canceller = std::jthread([&from, delay](std::stop_token done) {
      // Sleeps `delay` unless the import ends first.
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      wake.wait_for(lock, done, std::chrono::duration<double>(delay), [] { return false; });
      if (done.stop_requested()) return;
      from = Clock::now().time_since_epoch().count();
      audio::request_batch_job_cancel(audio::BatchRoad::Import);
    });
  }
  auto result = audio::import_audio_pipeline(app, services, {.source_path = file, .title = "Bench"});
  const double seconds =
      std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(from.load())).count();
  canceller = {};
  claim->release();
  pool->close();
  if (!result) {
    std::printf("error %.3f %s\n", seconds, result.error().c_str());
  } else {
    std::printf("ok %.3f %llu\n", result->duration_seconds, static_cast<unsigned long long>(result->segments_count));
  }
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
  bool ok = false;
  double seconds = 0;  // of audio when it succeeded; else from the cancel (or the start) to the end
  unsigned long long segments = 0;
  std::string error;
  double peak_mb = 0;  // the child's peak resident set
};

Measured import_run(const fs::path& file, const fs::path& folder, const std::string& available = "-",
                    const std::string& cancel_after = "-") {
  auto run = bench::run_self_measured({"--import", file.string(), folder.string(), available, cancel_after});
  Measured m;
  char word[8] = {};
  int used = 0;
  if (!run || std::sscanf(run->out.c_str(), "%7s %lf %n", word, &m.seconds, &used) != 2) {
    std::fprintf(stderr, "the import of %s failed: %s\n", file.c_str(), run ? run->out.c_str() : run.error().c_str());
    std::exit(1);
  }
  m.ok = std::strcmp(word, "ok") == 0;
  if (m.ok) {
    m.segments = std::strtoull(run->out.c_str() + used, nullptr, 10);
  } else {
    m.error = run->out.substr(static_cast<std::size_t>(used));
    while (!m.error.empty() && m.error.back() == '\n') m.error.pop_back();
  }
  m.peak_mb = static_cast<double>(run->peak_rss_bytes) / kBytesPerMb;
  return m;
}

// An import that must store the meeting with its speech.
Measured import_measured(const fs::path& file, const fs::path& folder) {
  Measured m = import_run(file, folder);
  if (!m.ok || m.segments == 0) {
    std::fprintf(stderr, "the import of %s failed: %s\n", file.c_str(), m.ok ? "no speech found" : m.error.c_str());
    std::exit(1);
  }
  return m;
}

// An import that must end with an error containing `expected`.
Measured import_refused(const fs::path& file, const fs::path& folder, const std::string& available,
                        const std::string& cancel_after, const std::string& expected) {
  Measured m = import_run(file, folder, available, cancel_after);
  if (m.ok || m.error.find(expected) == std::string::npos) {
    std::fprintf(stderr, "the import of %s should have ended with \"%s\": %s\n", file.c_str(), expected.c_str(),
                 m.ok ? "it succeeded" : m.error.c_str());
    std::exit(1);
  }
  return m;
}

// A copy of the FLAC file `flac` whose stream header states no length (the total of
// frames zeroed, as a stream that was never finished leaves it). Patched in place: a
// child's peak counts this process's own peak at its start, so this one stays small.
fs::path without_stated_length(const fs::path& flac, const fs::path& out) {
  fs::copy_file(flac, out, fs::copy_options::overwrite_existing);
  std::fstream file(out, std::ios::in | std::ios::out | std::ios::binary);
  // "fLaC", the STREAMINFO block's header, then its 34 bytes: the total is the low 36
  // bits of bytes 10 to 17.
  char head[26] = {};
  if (!file.read(head, sizeof head) || std::memcmp(head, "fLaC", 4) != 0) {
    std::fprintf(stderr, "%s is not a FLAC file\n", flac.c_str());
    std::exit(1);
  }
  head[21] = static_cast<char>(static_cast<unsigned char>(head[21]) & 0xF0);
  std::memset(head + 22, 0, 4);
  file.seekp(21);
  file.write(head + 21, 5);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--import") == 0) {
    return import_in_this_process(argv[2], argv[3], argv[4], argv[5]);
  }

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

  // 36 minutes of the meeting as 8 kHz FLAC, with its length and without.
  const fs::path minute_flac = dir / "minute.flac";
  bench::run_or_exit(*program, {"-nostdin", "-v", "error", "-i", minute.string(), "-ar", "8000", "-ac", "1", "-c:a",
                                "flac", "-y", minute_flac.string()});
  const fs::path stated = dir / "stated.flac";
  bench::run_or_exit(*program, {"-nostdin", "-v", "error", "-stream_loop", "-1", "-i", minute_flac.string(), "-t",
                                "2160", "-c:a", "flac", "-y", stated.string()});
  const fs::path unstated = without_stated_length(stated, dir / "unstated.flac");
  const Measured with_length = import_measured(stated, dir / "stated");
  const Measured without_length = import_measured(unstated, dir / "unstated");
  std::printf("importing %.1f s of 8 kHz FLAC takes a peak of %.1f MB with its length stated, %.1f MB without\n",
              with_length.seconds, with_length.peak_mb, without_length.peak_mb);
  bench::report("import_36min_flac_without_length_peak_memory", without_length.peak_mb, "MB",
                "the same file with its length", with_length.peak_mb, "MB");

  // A cancel 2 s in: inside a packet of hours, and in the 36 minutes without a length.
  auto silent_flac = [&](const std::string& name, int rate, int seconds, const std::vector<std::string>& options) {
    const fs::path out = dir / (name + "-stated.flac");
    std::vector<std::string> args = {"-nostdin",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "anullsrc=r=" + std::to_string(rate) + ":cl=mono",
                                     "-t",
                                     std::to_string(seconds),
                                     "-c:a",
                                     "flac"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-y", out.string()});
    bench::run_or_exit(*program, std::move(args));
    return without_stated_length(out, dir / (name + ".flac"));
  };
  const fs::path hours_frames = silent_flac("8hz", 8, 32'040, {"-frame_size", "65535"});
  const Measured cancelled_frames = import_refused(hours_frames, dir / "cancel-frames", "-", "2", "Import cancelled");
  const Measured cancelled_flac = import_refused(unstated, dir / "cancel-flac", "-", "2", "Import cancelled");
  std::printf(
      "a cancel 2 s in ends the import of %ju bytes at 8 Hz in %.3f s (peak %.1f MB), of the 36 min in %.3f s\n",
      static_cast<std::uintmax_t>(fs::file_size(hours_frames)), cancelled_frames.seconds, cancelled_frames.peak_mb,
      cancelled_flac.seconds);
  bench::report("import_cancel_inside_hours_long_packet", cancelled_frames.seconds, "s",
                "the same cancel of the 36 min FLAC without its length", cancelled_flac.seconds, "s");

  // A file refused at the bound that `available` bytes of memory set, against the base's
  // peak and the bound's 16 kHz audio.
  auto refused_at_bound = [&](const std::string& name, const fs::path& file, const std::string& folder,
                              std::uint64_t available, const char* what) {
    const Measured m = import_refused(file, dir / folder, std::to_string(available), "-", "The audio goes on past");
    std::printf("with %ju MiB available, %ju bytes of %s were refused after %.3f s at a peak of %.1f MB\n",
                static_cast<std::uintmax_t>(available >> 20), static_cast<std::uintmax_t>(fs::file_size(file)), what,
                m.seconds, m.peak_mb);
    const double bound_audio_mb =
        static_cast<double>(available) / audio::kTranscribedBytesPerSecond * kRate * sizeof(float) / kBytesPerMb;
    bench::report(name, m.peak_mb, "MB", "the base import's peak and the bound's 16 kHz audio",
                  base.peak_mb + bound_audio_mb, "MB");
  };

  // With 400 MiB available: the bound is 1 h 12 min.
  const std::string available = std::to_string(400ull << 20);
  const fs::path long_silence = silent_flac("1khz", 1'000, 7'200, {"-frame_size", "65535"});
  refused_at_bound("import_refused_at_bound_peak_memory", long_silence, "bound", 400ull << 20,
                   "1 kHz FLAC without a length");
  const fs::path one_frame = silent_flac("1hz", 1, 65'535, {"-frame_size", "65535"});
  const Measured frame_refused = import_refused(one_frame, dir / "frame", available, "-", "The audio goes on past");
  std::printf(
      "with 400 MiB available, one frame of 18 h 12 min (%ju bytes) was refused after %.3f s at a peak of "
      "%.1f MB\n",
      static_cast<std::uintmax_t>(fs::file_size(one_frame)), frame_refused.seconds, frame_refused.peak_mb);
  bench::report("import_hours_long_packet_refused_peak_memory", frame_refused.peak_mb, "MB", "the base import's peak",
                base.peak_mb, "MB");

  // Frames that state 1 Hz after ordinary ones: each lasts its samples at its own rate.
  const fs::path low_rate_frames = dir / "1hz-frames.flac";
  {
    std::ofstream out(low_rate_frames, std::ios::binary);
    out << testing::hand_made_flac(48'000, 1, {{20, 4'096, 48'000}, {3, 2'000, 1}});
  }
  refused_at_bound("import_1hz_frames_refused_peak_memory", low_rate_frames, "1hz", 200ull << 20,
                   "FLAC in frames of 1 Hz");
  const Measured cancelled_low_rate = import_refused(low_rate_frames, dir / "1hz-cancel", "-", "2", "Import cancelled");
  std::printf("a cancel 2 s in ends the import of the 1 Hz frames in %.3f s (peak %.1f MB)\n",
              cancelled_low_rate.seconds, cancelled_low_rate.peak_mb);
  bench::report("import_cancel_inside_1hz_frame", cancelled_low_rate.seconds, "s",
                "the same cancel of the 36 min FLAC without its length", cancelled_flac.seconds, "s");
  fs::remove_all(dir);
  return 0;
}
