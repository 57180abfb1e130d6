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
#include "core/json.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace std::chrono_literals;
using core::Json;

namespace {

const fs::path kStandins = VELMORA_PARAKEET_STANDINS_DIR;
const fs::path kSpeech = fs::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "vad_speech_16k.wav";
constexpr const char* kModel = "parakeet-tdt-0.6b-v3-int8";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench recording_memory: %s\n", what.c_str());
  std::exit(1);
}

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
  Json answer = host.invoke("main", cmd, args);
  if (!answer.contains("ok")) die(std::string(cmd) + " failed: " + answer.dump());
  return answer["ok"];
}

// Plays the speech fixture into the virtual microphone's feed, to its end.
void play_speech(const testing::TempDir& dir) {
  testing::ChildProcess player({"paplay", "--device=mic_feed", kSpeech.string()},
                               testing::ChildOptions{{{"PULSE_COOKIE", (dir / "client-cookie").string()}}, {}});
  if (!player.started()) die("cannot start paplay: " + player.start_error());
  auto played = player.wait(60s);
  if (played.exit_status != 0) die("paplay failed: " + played.err);
}

// One live recording: start, the speech, stop; the meeting's transcript segments.
std::size_t record_once(testing::TestHost& host, const testing::TempDir& dir, int number) {
  call(host, "start_recording",
       {{"micDeviceName", "Virtual_Microphone (input)"},
        {"systemDeviceName", "Virtual_Speakers (output)"},
        {"meetingName", "Memory " + std::to_string(number)}});
  const Json folder = call(host, "get_meeting_folder_path");
  play_speech(dir);
  call(host, "stop_recording", {{"args", {{"save_path", (dir / "saved" / "meeting.json").string()}}}});
  if (!folder.is_string()) return 0;
  std::ifstream in(fs::path(folder.get<std::string>()) / "transcripts.json");
  auto transcript = core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
  return transcript && transcript->contains("total_segments") ? (*transcript)["total_segments"].get<std::size_t>() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int recordings = argc > 1 ? std::atoi(argv[1]) : 10;
  if (recordings < 1) die("the number of recordings must be at least 1");
  if (!std::getenv("VELMORA_TEST_SERVICES")) {
    die("needs the test services' PulseAudio: run it under scripts/with-test-services.sh");
  }

  testing::TempDir dir;
  testing::TestHost::Options options;
  options.extra_args = {"--manifest", (kStandins / "manifest.json").string()};
  options.env["PULSE_COOKIE"] = (dir / "host-cookie").string();
  options.before_start = [](const fs::path& data) {
    const fs::path model = data / "models" / "parakeet" / kModel;
    fs::create_directories(model);
    for (const char* file : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}) {
      fs::copy_file(kStandins / "good" / file, model / file);
    }
  };
  testing::TestHost host(options);

  call(host, "initialize_fresh_database");
  Json preferences = call(host, "get_recording_preferences");
  preferences["processing_mode"] = "live_beta";
  preferences["auto_save"] = true;
  call(host, "set_recording_preferences", {{"preferences", preferences}});
  call(host, "parakeet_init");
  call(host, "parakeet_validate_model_ready");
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
