// Per-frame speech probability: the model side of the voice-activity detector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "onnxruntime/session.h"
#include "onnxruntime/session_settings.h"

namespace velmora::audio::vad {

inline constexpr std::uint32_t kVadSampleRate = 16'000;
inline constexpr std::size_t kFrameSamples = 480;  // 30 ms at 16 kHz

// Gives the speech probability (0..1) of successive frames of one audio stream,
// carrying whatever state it needs from one frame to the next. One owner, one thread.
class FrameClassifier {
 public:
  virtual ~FrameClassifier() = default;
  // `frame` holds 480 samples at 16 kHz. On failure (the cause as text) the carried
  // state is left as it was, so the same frame may be tried again.
  virtual std::expected<float, std::string> speech_probability(std::span<const float> frame) = 0;
};

// The settings of the model's session: four threads that sleep when idle (busy-waiting
// workers burn CPU for nothing on 30 ms frames), the library's CPU memory arena kept.
inline constexpr onnxruntime::SessionSettings kVadSessionSettings{
    .cpu_mem_arena = true,
    .intra_op_threads = 4,
};

// The Silero VAD model (legacy export) on ONNX Runtime: inputs "input" [1, 480], "sr"
// (int64 scalar, 16000), "h" and "c" [2, 1, 64]; outputs "output" [1, 1], "hn", "cn".
// The recurrent state starts at zero and is replaced by "hn" / "cn" after every frame.
class SileroVadModel final : public FrameClassifier {
 public:
  // Builds the session from model bytes held in memory (the embedded model by default).
  // Error: the binding's or the library's message.
  static std::expected<std::unique_ptr<SileroVadModel>, std::string> create(
      std::span<const std::byte> model, const onnxruntime::SessionSettings& settings = kVadSessionSettings);
  static std::expected<std::unique_ptr<SileroVadModel>, std::string> create_embedded(
      const onnxruntime::SessionSettings& settings = kVadSessionSettings);

  std::expected<float, std::string> speech_probability(std::span<const float> frame) override;

  // The tensors are views of the buffers below, so the object never moves.
  SileroVadModel(const SileroVadModel&) = delete;
  SileroVadModel& operator=(const SileroVadModel&) = delete;

 private:
  SileroVadModel(onnxruntime::Session session, onnxruntime::MemoryInfo memory);
  onnxruntime::Result<void> bind_values();

  static constexpr std::size_t kStateSize = 2 * 1 * 64;

  onnxruntime::Session session_;
  onnxruntime::MemoryInfo memory_;
  // Buffers that the tensors below are views of. The state is double-buffered: each run
  // reads one pair and writes the other, and a successful run swaps their roles.
  float input_[kFrameSamples] = {};
  std::int64_t sr_ = kVadSampleRate;
  float state_[2][2][kStateSize] = {};  // [pair][h, c]
  float output_ = 0.0f;
  onnxruntime::Value input_value_, sr_value_, output_value_;
  onnxruntime::Value state_values_[2][2];
  int current_ = 0;  // the pair holding the state to read
};

}  // namespace velmora::audio::vad
