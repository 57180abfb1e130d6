// What the benchmarks that record through velmora-testhost share: a host on the test
// services' virtual devices with the tests' stand-in speech model installed, commands
// that must succeed, and speech played into the virtual microphone's feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::bench {

namespace fs = std::filesystem;

inline const fs::path kTestStandins = VELMORA_PARAKEET_STANDINS_DIR;
inline const fs::path kSpeechFixture = fs::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "vad_speech_16k.wav";
inline constexpr const char* kStandinModel = "parakeet-tdt-0.6b-v3-int8";

[[noreturn]] inline void testhost_bench_die(const char* bench, const std::string& what) {
  std::fprintf(stderr, "bench %s: %s\n", bench, what.c_str());
  std::exit(1);
}

// Ends the benchmark unless it runs under the test services (with-test-services.sh).
inline void require_test_services(const char* bench) {
  if (!std::getenv("VELMORA_TEST_SERVICES")) {
    testhost_bench_die(bench, "needs the test services' PulseAudio: run it under scripts/with-test-services.sh");
  }
}

// Options of a host whose data folder holds the good stand-in as the first speech model
// of the stand-in manifest; libpulse's cookie goes into `dir`.
inline testing::TestHost::Options standin_host_options(const testing::TempDir& dir) {
  testing::TestHost::Options options;
  options.extra_args = {"--manifest", (kTestStandins / "manifest.json").string()};
  options.env["PULSE_COOKIE"] = (dir / "host-cookie").string();
  options.before_start = [](const fs::path& data) {
    const fs::path model = data / "models" / "parakeet" / kStandinModel;
    fs::create_directories(model);
    for (const char* file : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}) {
      fs::copy_file(kTestStandins / "good" / file, model / file);
    }
  };
  return options;
}

// The answer of a command that must succeed.
inline core::Json call_or_die(const char* bench, testing::TestHost& host, std::string_view cmd,
                              const core::Json& args = core::Json::object()) {
  core::Json answer = host.invoke("main", cmd, args);
  if (!answer.contains("ok")) testhost_bench_die(bench, std::string(cmd) + " failed: " + answer.dump());
  return answer["ok"];
}

// A fresh database, the processing mode given ("live_beta" or "post_call") with saving
// on, and the speech model loaded, as the pages leave the program before a recording.
inline void prepare_for_recording(const char* bench, testing::TestHost& host, const std::string& mode) {
  call_or_die(bench, host, "initialize_fresh_database");
  core::Json preferences = call_or_die(bench, host, "get_recording_preferences");
  preferences["processing_mode"] = mode;
  preferences["auto_save"] = true;
  call_or_die(bench, host, "set_recording_preferences", {{"preferences", preferences}});
  call_or_die(bench, host, "parakeet_init");
  call_or_die(bench, host, "parakeet_validate_model_ready");
}

// Writes the speech fixture repeated `times` times as one 16 kHz mono 16-bit WAV file.
inline void write_repeated_speech(const char* bench, const fs::path& path, int times) {
  std::ifstream in(kSpeechFixture, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() <= 44) testhost_bench_die(bench, "the speech fixture is missing");
  const std::string pcm = bytes.substr(44);
  std::string wav = bytes.substr(0, 44);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(wav.data() + at, &v, 4); };
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size() * static_cast<std::size_t>(times));
  put32(4, 36 + data_bytes);
  put32(40, data_bytes);
  for (int i = 0; i < times; ++i) wav += pcm;
  std::ofstream out(path, std::ios::binary);
  out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
  if (!out) testhost_bench_die(bench, "cannot write " + path.string());
}

// Plays `wav` into the virtual microphone's feed, to its end.
inline void play_into_microphone(const char* bench, const testing::TempDir& dir, const fs::path& wav,
                                 std::chrono::seconds limit) {
  testing::ChildProcess player({"paplay", "--device=mic_feed", wav.string()},
                               testing::ChildOptions{{{"PULSE_COOKIE", (dir / "client-cookie").string()}}, {}});
  if (!player.started()) testhost_bench_die(bench, "cannot start paplay: " + player.start_error());
  auto played = player.wait(limit);
  if (played.exit_status != 0) testhost_bench_die(bench, "paplay failed: " + played.err);
}

// Starts a recording on the virtual devices; the meeting's folder.
inline fs::path start_virtual_recording(const char* bench, testing::TestHost& host, const std::string& name) {
  call_or_die(bench, host, "start_recording",
              {{"micDeviceName", "Virtual_Microphone (input)"},
               {"systemDeviceName", "Virtual_Speakers (output)"},
               {"meetingName", name}});
  const core::Json folder = call_or_die(bench, host, "get_meeting_folder_path");
  if (!folder.is_string()) testhost_bench_die(bench, "the recording has no meeting folder");
  return fs::path(folder.get<std::string>());
}

inline void stop_recording(const char* bench, testing::TestHost& host, const testing::TempDir& dir) {
  call_or_die(bench, host, "stop_recording", {{"args", {{"save_path", (dir / "saved" / "meeting.json").string()}}}});
}

// The number of segments in a meeting folder's transcripts.json (0 when it has none).
inline std::size_t saved_transcript_segments(const fs::path& folder) {
  std::ifstream in(folder / "transcripts.json");
  auto transcript = core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
  return transcript && transcript->contains("total_segments") ? (*transcript)["total_segments"].get<std::size_t>() : 0;
}

}  // namespace velmora::bench
