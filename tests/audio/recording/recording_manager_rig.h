// Helpers of the recording manager tests: a manager on the in-memory capture layer, the
// threads a recording starts, and the files of its meeting folder.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording/recording_manager.h"
#include "audio/vad/vad_test_support.h"
#include "core/json.h"
#include "platform/audio/fake_audio_host.h"
#include "support/gate.h"
#include "support/temp_dir.h"

namespace velmora::testing {

using namespace std::chrono_literals;

// A microphone ("mic", mono 48 kHz) and speakers ("spk", stereo 48 kHz loopback).
inline platform::FakeEndpoint fake_microphone(std::string name = "Microphone", std::string id = "mic") {
  return platform::FakeEndpoint{{std::move(id), platform::DataFlow::Capture, std::move(name)},
                                platform::StreamConfig{1, 48000, platform::SampleFormat::F32}};
}
inline platform::FakeEndpoint fake_speakers() {
  return platform::FakeEndpoint{{"spk", platform::DataFlow::Render, "Speakers"},
                                std::unexpected(std::string("none")),
                                std::vector<platform::ConfigRange>{{2, 48000, 48000, std::nullopt,
                                                                    platform::SampleFormat::F32}}};
}

// The capture layer of `inner`, every call passed on: a test's own layer derives from it
// and takes over the calls it watches or holds back.
class ForwardingAudioHost : public platform::AudioHost {
 public:
  explicit ForwardingAudioHost(std::shared_ptr<platform::FakeAudioHost> inner) : inner_(std::move(inner)) {}
  std::expected<std::vector<platform::Endpoint>, std::string> endpoints() override { return inner_->endpoints(); }
  std::optional<platform::Endpoint> default_endpoint(platform::DataFlow flow) override {
    return inner_->default_endpoint(flow);
  }
  std::expected<platform::StreamConfig, std::string> default_config(const platform::Endpoint& e) override {
    return inner_->default_config(e);
  }
  std::expected<std::vector<platform::ConfigRange>, std::string> supported_configs(const platform::Endpoint& e) override {
    return inner_->supported_configs(e);
  }
  std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
      const platform::Endpoint& e, const platform::StreamConfig& c, platform::DataCallback d,
      platform::ErrorCallback err) override {
    return inner_->build_input_stream(e, c, std::move(d), std::move(err));
  }

 protected:
  std::shared_ptr<platform::FakeAudioHost> inner_;
};

// The capture layer of `inner`, whose stream opening waits until `open()`: a start held
// with its claim taken and nothing published yet.
class GatedAudioHost final : public ForwardingAudioHost {
 public:
  using ForwardingAudioHost::ForwardingAudioHost;
  std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
      const platform::Endpoint& e, const platform::StreamConfig& c, platform::DataCallback d,
      platform::ErrorCallback err) override {
    gate_.pass();
    return inner_->build_input_stream(e, c, std::move(d), std::move(err));
  }
  bool wait_until_waiting() { return gate_.wait_arrival(); }
  void open() { gate_.open(); }

 private:
  Gate gate_;
};

inline std::shared_ptr<const audio::AudioDevice> input_device(const std::string& name) {
  return std::make_shared<const audio::AudioDevice>(audio::AudioDevice{name, audio::AudioDeviceType::Input});
}
inline std::shared_ptr<const audio::AudioDevice> output_device(const std::string& name) {
  return std::make_shared<const audio::AudioDevice>(audio::AudioDevice{name, audio::AudioDeviceType::Output});
}

// A detector whose frames all read `probability` (no model needed).
inline audio::DetectorFactory scripted_detector(float probability) {
  return [probability](std::uint32_t rate, std::uint32_t redemption) {
    return audio::vad::VadProcessor::create(
        rate, redemption,
        std::make_unique<ScriptedClassifier>(std::vector<float>{probability}, std::make_shared<ClassifierCalls>()));
  };
}

// Options for a manager on `host` that never starts the embedded model or ffmpeg by
// itself: a silent scripted detector, checkpoints of 30 s.
inline audio::RecordingManagerOptions fake_options(std::shared_ptr<platform::FakeAudioHost> host) {
  audio::RecordingManagerOptions o;
  o.audio_host = std::move(host);
  o.make_detector = scripted_detector(0.1f);
  o.device_monitor.intervals.while_present = 20ms;
  o.device_monitor.intervals.while_missing = 20ms;
  return o;
}

// Threads of this process whose name is `name` (as the recording's threads name themselves).
inline std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm = read_file(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++count;
  }
  return count;
}

// Waits until no thread of a recording is left (the pipeline, the saver task, the
// metrics batcher); true when that happened within `limit`.
inline bool recording_threads_end(std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const bool none = threads_named("audio-pipeline") == 0 && threads_named("recording-saver") == 0 &&
                      threads_named("metrics-batcher") == 0;
    if (none) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The meeting folders made in `recordings` (none when it does not exist).
inline std::vector<std::filesystem::path> meeting_folders(const std::filesystem::path& recordings) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(recordings, ec)) {
    if (entry.is_directory()) out.push_back(entry.path());
  }
  return out;
}

// A JSON file of the meeting folder; null JSON when it is missing or does not parse.
inline core::Json read_json_file(const std::filesystem::path& path) {
  auto parsed = core::parse_json(read_file(path));
  return parsed ? *parsed : core::Json();
}

// `seconds` of a 440 Hz tone at 48 kHz delivered to a mono stream in 10 ms blocks.
inline void deliver_tone(platform::FakeStream& stream, double seconds, std::size_t channels = 1) {
  const std::size_t frames = 480;
  const auto blocks = static_cast<std::size_t>(seconds * 100.0);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<float> block(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(b * frames + i) / 48'000.0;
      for (std::size_t c = 0; c < channels; ++c) block[i * channels + c] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * t));
    }
    stream.deliver_samples(platform::SampleFormat::F32, block);
  }
}

}  // namespace velmora::testing
