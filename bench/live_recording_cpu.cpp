// The processor time a live recording costs the program: one velmora-testhost on the test
// services' virtual microphone and speakers, with the tests' stand-in speech model,
// records a minute of speech (the speech fixture, repeated, played into the microphone's
// feed) in the live mode, from the start command to the stop's answer. The figure is the
// host's CPU time (every thread: /proc/PID/stat) over that wall time, in cores; its
// reference, in the same run, the same recording in the post-call mode (capture and
// saving, no live transcription). Goal: at most 1.0 core.
//
// A second line counts the segments of the meeting's transcripts.json against the
// transcript updates the live recording sent (every one must be there), a third the
// capture's buffer overflows ("dropping oldest") against those of the post-call
// recording.
//
// Usage (needs the test services; `make bench` runs it under them):
//   scripts/with-test-services.sh bench_live_recording_cpu [REPEATS]   (default 8: 61.5 s)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_report.h"
#include "testhost_recording.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBench = "live_recording_cpu";

[[noreturn]] void die(const std::string& what) { bench::testhost_bench_die(kBench, what); }

// User and system time of every thread of `pid`, in seconds.
double process_cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are separated by single spaces.
  const std::size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) die("cannot read the test host's CPU time");
  std::istringstream fields(stat.substr(end_of_name + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct Recorded {
  double cores = 0;
  double seconds = 0;
  std::size_t updates = 0;   // transcript-update events sent
  std::size_t saved = 0;     // segments of transcripts.json
  std::size_t overflows = 0;
};

Recorded record(const std::string& mode, const fs::path& speech, std::chrono::seconds play_limit) {
  testing::TempDir dir;
  testing::TestHost host(bench::standin_host_options(dir));
  bench::prepare_for_recording(kBench, host, mode);
  auto events = host.events("main");
  if (!events) die("no event stream");

  const double cpu0 = process_cpu_seconds(host.pid());
  const auto t0 = std::chrono::steady_clock::now();
  const fs::path folder = bench::start_virtual_recording(kBench, host, "CPU " + mode);
  bench::play_into_microphone(kBench, dir, speech, play_limit);
  bench::stop_recording(kBench, host, dir);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = process_cpu_seconds(host.pid()) - cpu0;

  Recorded out;
  out.cores = cpu / seconds;
  out.seconds = seconds;
  // The stop has waited for the live transcription: its events are on their way already.
  while (auto event = events->next(2s)) {
    if (event->name == "transcript-update") ++out.updates;
  }
  out.saved = bench::saved_transcript_segments(folder);
  out.overflows = count_of(host.output(), "dropping oldest");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 8;
  if (repeats < 1) die("the number of repeats must be at least 1");
  bench::require_test_services(kBench);

  testing::TempDir scratch;
  const fs::path speech = scratch / "speech.wav";
  bench::write_repeated_speech(kBench, speech, repeats);
  const auto limit = std::chrono::seconds(30 + 10 * repeats);

  const Recorded post_call = record("post_call", speech, limit);
  const Recorded live = record("live_beta", speech, limit);
  std::fprintf(stderr, "bench live_recording_cpu: %.1f s live (%zu transcript updates), %.1f s post-call\n",
               live.seconds, live.updates, post_call.seconds);
  if (live.updates == 0) die("the live recording transcribed nothing");
  bench::report("live_recording_cores", live.cores, "cores", "the same recording in the post-call mode",
                post_call.cores, "cores");
  bench::report("live_recording_segments_saved", static_cast<double>(live.saved), "segments",
                "transcript updates sent", static_cast<double>(live.updates), "segments");
  bench::report("live_recording_capture_overflows", static_cast<double>(live.overflows), "overflows",
                "the same recording in the post-call mode", static_cast<double>(post_call.overflows), "overflows");
  return 0;
}
