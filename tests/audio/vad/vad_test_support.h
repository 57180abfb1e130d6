// Helpers of the voice-activity tests: a classifier that answers scripted
// probabilities, and the committed speech fixture.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/vad/frame_classifier.h"

namespace velmora::testing {

// What a scripted classifier was asked, shared with the test after the classifier has
// been handed to a detector.
struct ClassifierCalls {
  std::vector<std::vector<float>> frames;  // every frame it was given, failed calls included
  std::size_t answered = 0;
};

// Answers script[k] for the k-th frame it answers (the last value once the script runs
// out, 0 when empty). Calls listed in `fail_calls` (counting every call) fail once.
class ScriptedClassifier final : public audio::vad::FrameClassifier {
 public:
  ScriptedClassifier(std::vector<float> script, std::shared_ptr<ClassifierCalls> calls,
                     std::set<std::size_t> fail_calls = {})
      : script_(std::move(script)), calls_(std::move(calls)), fail_calls_(std::move(fail_calls)) {}

  std::expected<float, std::string> speech_probability(std::span<const float> frame) override {
    const std::size_t call = calls_->frames.size();
    calls_->frames.emplace_back(frame.begin(), frame.end());
    if (fail_calls_.count(call)) return std::unexpected(std::string("scripted failure"));
    const std::size_t k = calls_->answered++;
    if (script_.empty()) return 0.0f;
    return k < script_.size() ? script_[k] : script_.back();
  }

 private:
  std::vector<float> script_;
  std::shared_ptr<ClassifierCalls> calls_;
  std::set<std::size_t> fail_calls_;
};

// Builds a probability script from runs: {{0.1f, 20}, {0.9f, 30}} is 20 frames of 0.1
// followed by 30 of 0.9.
inline std::vector<float> script_of(std::initializer_list<std::pair<float, int>> runs) {
  std::vector<float> out;
  for (auto [p, n] : runs) out.insert(out.end(), static_cast<std::size_t>(n), p);
  return out;
}

// Samples whose values are their own index (exact in float up to 2^24), so that a
// segment's samples show exactly which stretch of the input they are.
inline std::vector<float> index_samples(std::size_t from, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(from + i);
  return out;
}

// The 16-bit mono PCM data of a WAV file, as floats in [-1, 1).
inline std::vector<float> read_wav_mono16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    throw std::runtime_error("not a WAV file: " + path);
  }
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) {
      std::vector<float> out(std::min<std::size_t>(size, bytes.size() - pos - 8) / 2);
      for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + pos + 8 + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
      }
      return out;
    }
    pos += 8 + size + (size & 1);
  }
  throw std::runtime_error("no data chunk in " + path);
}

inline std::string fixture_path(const std::string& name) {
  return std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/" + name;
}

}  // namespace velmora::testing
