// Least-squares fit of one sine to a stretch of samples: its amplitude, and how far
// below the sine everything else lies.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace velmora::testing {

struct SineFit {
  double amplitude = 0;
  double residual_db = 0;  // RMS of (signal - fitted sine) relative to the sine's RMS
};

inline SineFit fit_sine(const std::vector<float>& y, std::size_t from, std::size_t to, double freq, double rate) {
  const double w = 2 * std::numbers::pi * freq / rate;
  double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (std::size_t n = from; n < to; ++n) {
    const double c = std::cos(w * static_cast<double>(n)), s = std::sin(w * static_cast<double>(n));
    cc += c * c;
    ss += s * s;
    cs += c * s;
    yc += y[n] * c;
    ys += y[n] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
  double err = 0;
  for (std::size_t n = from; n < to; ++n) {
    const double r = y[n] - a * std::cos(w * static_cast<double>(n)) - b * std::sin(w * static_cast<double>(n));
    err += r * r;
  }
  SineFit fit;
  fit.amplitude = std::sqrt(a * a + b * b);
  const double rms = std::sqrt(err / static_cast<double>(to - from));
  fit.residual_db = 20 * std::log10(std::max(rms, 1e-30) / (fit.amplitude / std::sqrt(2.0)));
  return fit;
}

inline std::vector<float> sine(std::size_t n, double freq, double rate, double amplitude, double phase = 0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate + phase));
  }
  return v;
}

}  // namespace velmora::testing
