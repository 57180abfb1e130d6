// PulseAudio for capture tests: the shared server that the test services start, private
// servers for tests that plug and unplug devices, and speech played into a sink.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/testhost.h"

namespace velmora::testing {

// Keeps libpulse's cookie out of the home folder while a test runs.
class PulseClientEnv {
 public:
  explicit PulseClientEnv(const TempDir& dir) : cookie_("PULSE_COOKIE", (dir.path() / "client-cookie").string()) {}

 private:
  ScopedEnv cookie_;
};

// `options` for a velmora-testhost of the test: its PulseAudio cookie in `dir` too, beside
// the test's own (PulseClientEnv).
inline TestHost::Options pulse_host_options(const TempDir& dir, TestHost::Options options = {}) {
  options.env["PULSE_COOKIE"] = (dir.path() / "host-cookie").string();
  return options;
}

// A velmora-testhost on the shared test server: a scratch folder holding libpulse's
// cookie of this process (PulseClientEnv) and the host's own (pulse_host_options), then
// the host, started with `options`.
struct PulseTestHost {
  explicit PulseTestHost(TestHost::Options options = {}) : host(pulse_host_options(dir, std::move(options))) {}

  TempDir dir;
  PulseClientEnv client_env{dir};
  TestHost host;
};

// The arguments of "start_recording" on the shared test server's virtual microphone and
// speakers, for a meeting named `meeting_name`.
inline core::Json virtual_devices_recording(const std::string& meeting_name) {
  return core::Json{{"micDeviceName", "Virtual_Microphone (input)"},
                    {"systemDeviceName", "Virtual_Speakers (output)"},
                    {"meetingName", meeting_name}};
}

// True when the shared test server answers (scripts/with-test-services.sh).
inline bool shared_pulse_available() {
  if (!::getenv("VELMORA_TEST_SERVICES") || !::getenv("XDG_RUNTIME_DIR")) return false;
  return run_process({"pactl", "info"}, {}, std::chrono::seconds(10)).exit_status == 0;
}

// The seconds of audio a velmora-testhost's microphone stream delivered from the virtual
// microphone, as the end of its capture logs them in `output`; 0 when it has not ended.
inline double virtual_microphone_seconds(const std::string& output) {
  std::smatch match;
  static const std::regex summary("Capture summary for microphone 'Virtual_Microphone': ([0-9.]+)s of audio");
  return std::regex_search(output, match, summary) ? std::stod(match[1].str()) : 0.0;
}

// Writes a few seconds of synthetic speech (22,050 Hz mono WAV) to `path`.
inline bool write_speech(const std::filesystem::path& path) {
  auto r = run_process({"espeak-ng", "-w", path.string(),
                        "Hello, this is a test of the meeting recorder. One two three four five six seven. "
                        "The quick brown fox jumps over the lazy dog, and the meeting goes on for a while."});
  return r.exit_status == 0 && std::filesystem::exists(path);
}

// Plays `wav` into `sink` once; stopped (killed) when destroyed.
class SpeechPlayer {
 public:
  SpeechPlayer(const std::filesystem::path& wav, const std::string& sink, std::map<std::string, std::string> env = {})
      : player_({"paplay", "--device=" + sink, wav.string()}, ChildOptions{std::move(env), {}, false}) {}
  bool started() const { return player_.started(); }
  // Waits until the whole file has been played (killed after `timeout`).
  ProcessResult wait(std::chrono::milliseconds timeout) { return player_.wait(timeout); }

 private:
  ChildProcess player_;
};

// Records the monitor of `sink` (to a file in `dir`) while it lives, so that the sink
// keeps a short latency: a null sink that nobody records renders ahead in blocks of up to
// two seconds, so a stream that starts on it waits that long for its first audio, and a
// sink taken up again moves what it plays against the clock.
class MonitorKeeper {
 public:
  MonitorKeeper(const std::filesystem::path& dir, const std::string& sink, std::map<std::string, std::string> env)
      : file_(dir / (sink + ".keeper.raw")),
        recorder_({"parec", "--raw", "--device=" + sink + ".monitor", "--latency-msec=10", file_.string()},
                  ChildOptions{std::move(env), {}, false}) {}
  bool started() const { return recorder_.started(); }
  // Waits until the monitor delivers (the sink renders in short blocks from then on).
  bool wait_until_live(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::file_size(file_, ec) > 0 && !ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::filesystem::path file_;
  ChildProcess recorder_;
};

inline double rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// A PulseAudio server of one test, with its own socket folder; the virtual devices of
// the shared test server, plus whatever the test loads. Clients in this process reach it
// through PULSE_SERVER while the object lives.
class PrivatePulse {
 public:
  PrivatePulse() {
    std::filesystem::create_directories(dir_.path() / "run");
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    write_file(dir_.path() / "pulse.pa",
               "load-module module-native-protocol-unix auth-anonymous=1\n"
               "load-module module-null-sink sink_name=virtual_speakers "
               "sink_properties=device.description=Virtual_Speakers rate=48000 channels=2\n"
               "load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Mic_Feed "
               "rate=48000 channels=1\n"
               "load-module module-virtual-source source_name=virtual_mic master=mic_feed.monitor "
               "source_properties=device.description=Virtual_Microphone\n"
               "set-default-sink virtual_speakers\n"
               "set-default-source virtual_mic\n");
    socket_ = "unix:" + (dir_.path() / "run" / "pulse" / "native").string();
    ChildOptions options;
    // No session bus: a server on the test services' bus would claim its one D-Bus name
    // and every other private server started meanwhile (tests run in parallel) would quit.
    options.env = {{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
                   {"HOME", dir_.path().string()},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-session-bus").string()}};
    options.unset_env = {"PULSE_SERVER"};
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F",
                                 (dir_.path() / "pulse.pa").string(),
                                 "--log-target=file:" + (dir_.path() / "pulse.log").string()},
        options);
    // Generous: a loaded machine can take many seconds to start a server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pactl({"info"}).exit_status == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server_env_.emplace("PULSE_SERVER", socket_);
  }

  ~PrivatePulse() {
    server_env_.reset();
    if (daemon_ && daemon_->started()) {
      daemon_->send_signal(SIGTERM);
      daemon_->wait(std::chrono::seconds(10));
    }
  }

  bool ready() const { return ready_; }
  std::map<std::string, std::string> env() const {
    return {{"PULSE_SERVER", socket_}, {"PULSE_COOKIE", (dir_.path() / "client-cookie").string()}};
  }

  // Runs pactl against this server.
  ProcessResult pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), "pactl");
    return run_process(args, env(), std::chrono::seconds(20));
  }

  // Loads a module and returns its index (empty on failure).
  std::string load_module(std::vector<std::string> args) const {
    args.insert(args.begin(), "load-module");
    auto r = pactl(std::move(args));
    std::string index = r.out;
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    return r.exit_status == 0 ? index : std::string();
  }

  bool unload_module(const std::string& index) const { return pactl({"unload-module", index}).exit_status == 0; }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> daemon_;
  std::optional<ScopedEnv> server_env_;  // PULSE_SERVER while the server runs
  bool ready_ = false;
};

}  // namespace velmora::testing
