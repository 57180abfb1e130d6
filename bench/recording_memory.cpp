// Resident memory of the program at rest after recording after recording: one
// velmora-testhost makes short live recordings in a row on the test services' virtual
// microphone (speech played into it) and speakers, with the stand-in speech model, and
// after each one, the model loaded again and the program idle, its resident memory
// (VmRSS) is read. Every figure has the first recording's as its reference (that one
// sets up what all recordings share: threads, the audio server's context, the speech
// sessions); goal: the tenth within 1.2x of it. A first line compares the first
// recording's figure with the idle program before any recording.
//
// Usage (needs the test services; `make bench` runs it under them):
//   scripts/with-test-services.sh bench_recording_memory [RECORDINGS]   (default 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_report.h"
#include "testhost_recording.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace std::chrono_literals;
using core::Json;

namespace {

constexpr const char* kBench = "recording_memory";

[[noreturn]] void die(const std::string& what) { bench::testhost_bench_die(kBench, what); }

// VmRSS of `pid` in MiB.
double resident_mib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  die("cannot read the resident memory of the test host");
}

// The resident memory once the program has settled: the least of a few readings taken
// after a pause (what the stop left running, the transcript writes, ends meanwhile).
double idle_resident_mib(int pid) {
  std::this_thread::sleep_for(1500ms);
  double least = resident_mib(pid);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(200ms);
    least = std::min(least, resident_mib(pid));
  }
  return least;
}

Json call(testing::TestHost& host, std::string_view cmd, const Json& args = Json::object()) {
  return bench::call_or_die(kBench, host, cmd, args);
}

// One live recording: start, the speech, stop; the meeting's transcript segments.
std::size_t record_once(testing::TestHost& host, const testing::TempDir& dir, int number) {
  const fs::path folder = bench::start_virtual_recording(kBench, host, "Memory " + std::to_string(number));
  bench::play_into_microphone(kBench, dir, bench::kSpeechFixture, 60s);
  bench::stop_recording(kBench, host, dir);
  return bench::saved_transcript_segments(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const int recordings = argc > 1 ? std::atoi(argv[1]) : 10;
  if (recordings < 1) die("the number of recordings must be at least 1");
  bench::require_test_services(kBench);

  testing::TempDir dir;
  testing::TestHost host(bench::standin_host_options(dir));

  bench::prepare_for_recording(kBench, host, "live_beta");
  const double before = idle_resident_mib(host.pid());

  double first = 0;
  for (int n = 1; n <= recordings; ++n) {
    const std::size_t segments = record_once(host, dir, n);
    // The stop unloads the model; the program at rest has it loaded, as before the first.
    call(host, "parakeet_validate_model_ready");
    const double idle = idle_resident_mib(host.pid());
    if (segments == 0) std::fprintf(stderr, "bench recording_memory: recording %d transcribed nothing\n", n);
    if (n == 1) {
      first = idle;
      bench::report("recording_memory_first", idle, "MiB", "idle before any recording", before, "MiB");
    }
    bench::report("recording_memory_after_" + std::to_string(n), idle, "MiB", "idle after the first recording", first,
                  "MiB");
  }
  return 0;
}
