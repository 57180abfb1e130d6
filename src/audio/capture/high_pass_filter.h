// First-order high-pass filter for one channel; its state carries over between blocks.
#pragma once

#include <numbers>
#include <span>

namespace velmora::audio {

struct HighPassFilter {
  // a = RC / (RC + dt), RC = 1 / (2π × cutoff), dt = 1 / rate, all in 32-bit float.
  HighPassFilter(float cutoff_hz, float rate_hz)
      : sample_rate(rate_hz), cutoff(cutoff_hz) {
    const float rc = 1.0f / (2.0f * std::numbers::pi_v<float> * cutoff);
    const float dt = 1.0f / sample_rate;
    a = rc / (rc + dt);
  }

  // Replaces every sample x by y = a × (y1 + (x − x1)). Grouping the input difference
  // first keeps a constant input from leaving a rounding residue in y1.
  void process(std::span<float> block) {
    for (float& sample : block) {
      const float x = sample;
      const float y = a * (y1 + (x - x1));
      x1 = x;
      y1 = y;
      sample = y;
    }
  }

  float sample_rate;
  float cutoff;
  float a = 0.0f;
  float x1 = 0.0f;  // previous input
  float y1 = 0.0f;  // previous output
};

}  // namespace velmora::audio
