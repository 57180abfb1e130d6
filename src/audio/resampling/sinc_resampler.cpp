/*
 * Converts audio from one sample rate to another by sliding a windowed-sinc kernel over the input,
 * one dot product per output sample. A kernel table is built for a set of parameters, shared
 * through a cache, and blended between neighbouring rows to reach an exact position. Rate pairs
 * with few distinct positions get their kernels blended beforehand. Positions are kept as whole
 * samples plus an integer remainder, so no rounding error builds up over a long stream. Two stream
 * classes carry their input window between calls, and a block function does the same work on a
 * complete buffer.
 */
#include "audio/resampling/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <tuple>

#include <fmt/format.h>

#include "audio/resampling/sinc_kernels.h"

namespace velmora::audio {
namespace {

// Blackman–Harris terms.
constexpr double kA0 = 0.35875;
constexpr double kA1 = 0.48829;
constexpr double kA2 = 0.14128;
constexpr double kA3 = 0.01168;

// Largest output one call may produce (samples): far beyond any recording, small
// enough that a nonsensical rate pair fails instead of exhausting memory.
constexpr std::uint64_t kMaxOutput = std::uint64_t{1} << 31;

// One output step through the input, source ÷ target, as whole input samples and a
// remainder in units of 1 / den (den: target ÷ gcd of the rates).
struct SincStep {
  std::uint64_t whole;
  // Stays below den, which lets a position be carried with a single subtraction.
  std::uint64_t frac;
  std::uint64_t den;
};

// Both rates must be non-zero, as check_rates ensures, or the divisions fail. 48000 to 44100 has
// gcd 300, so 160 / 147 gives whole 1, frac 13, den 147; 48000 to 16000 gives whole 3, frac 0, den
// 1.
SincStep sinc_step_for_rates(std::uint32_t source_rate, std::uint32_t target_rate) {
  const std::uint64_t g = std::gcd<std::uint64_t, std::uint64_t>(source_rate, target_rate);
  const std::uint64_t num = source_rate / g;
  const std::uint64_t den = target_rate / g;
  return SincStep{num / den, num % den, den};
}

// Moves an output position (whole input samples, remainder in 1 / den) one step on.
// Inlined into the resampling loops, where it is the whole of their position arithmetic.
[[gnu::always_inline]] inline void advance_sinc_position(std::uint64_t& pos_int, std::uint64_t& pos_frac,
                                                         std::uint64_t step_int, std::uint64_t step_frac,
                                                         std::uint64_t den) {
  pos_int += step_int;
  pos_frac += step_frac;
  // Both remainders are below den, so their sum is below 2 * den and one carry is enough. With den
  // 147 and step 1 + 13/147, a remainder of 140 becomes 153, then 6 with one more whole sample.
  if (pos_frac >= den) {
    pos_frac -= den;
    ++pos_int;
  }
}

double blackman_harris(double x) {  // x in [0, 1]
  constexpr double two_pi = 2.0 * std::numbers::pi;
  return kA0 - kA1 * std::cos(two_pi * x) + kA2 * std::cos(2.0 * two_pi * x) - kA3 * std::cos(3.0 * two_pi * x);
}

double sinc(double x) {
  // The limit at zero is 1; the division below would give NaN there.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Runs before anything divides by a rate or by den, so each public entry point calls it first.
std::expected<void, std::string> check_rates(std::uint32_t source_rate, std::uint32_t target_rate) {
  if (source_rate == 0 || target_rate == 0) {
    return std::unexpected(
        fmt::format("invalid resampling ratio: {} Hz to {} Hz (a rate must not be zero)", source_rate, target_rate));
  }
  return {};
}

}  // namespace

// The ratio is target over source, so values below 1 reduce the rate. Ratios far from 1 get longer
// kernels and cubic blending; exactly 1.0 falls to the last branch. Each length is a multiple of
// 16, which dot1 requires, and custom parameters have to keep to that too.
SincParameters sinc_parameters_for_ratio(double ratio) {
  SincParameters p;
  if (ratio >= 2.0) {
    p.sinc_len = 512;
    p.interpolation = SincInterpolation::Cubic;
  } else if (ratio >= 1.5) {
    p.sinc_len = 384;
    p.interpolation = SincInterpolation::Cubic;
  } else if (ratio > 1.0) {
    p.sinc_len = 256;
    p.interpolation = SincInterpolation::Linear;
  } else if (ratio <= 0.5) {
    p.sinc_len = 512;
    p.interpolation = SincInterpolation::Cubic;
  } else {
    p.sinc_len = 384;
    p.interpolation = SincInterpolation::Linear;
  }
  p.oversampling = p.sinc_len;
  // The cutoff is a fraction of the input's Nyquist frequency. When reducing the rate it shrinks
  // with the ratio, to hold back what would alias: 48000 to 16000 gives about 0.317, or 7600 Hz,
  // just under the output's 8000 Hz limit.
  p.cutoff = ratio < 1.0 ? 0.95 * ratio : 0.95;
  return p;
}

SincKernel::SincKernel(const SincParameters& params) : params_(params) {
  const std::size_t len = params_.sinc_len;
  const std::size_t os = params_.oversampling;
  const double half = static_cast<double>(len) / 2.0;
  const double c = params_.cutoff;
  // Rows run from -1 to os + 1. Cubic blending reads rows p - 1 to p + 2 with p in 0 .. os - 1, so
  // one row before the range and two after it must exist.
  table_.assign((os + 3) * len, 0.0f);
  std::vector<double> values(table_.size());
  double sum = 0.0;  // over the rows 0 .. os-1: os positions per input sample
  for (std::ptrdiff_t p = -1; p <= static_cast<std::ptrdiff_t>(os) + 1; ++p) {
    // In row 0 the kernel's centre (u = 0) falls on tap half - 1; in row os it has moved on by
    // exactly one tap, to half. Callers place their first tap by this.
    for (std::size_t j = 0; j < len; ++j) {
      // Distance in input samples from the interpolated position to tap j.
      const double u = static_cast<double>(j) - half + 1.0 - static_cast<double>(p) / static_cast<double>(os);
      double h = 0.0;
      // In the outermost rows u can reach half or pass it by 1 / os. Those taps stay zero, which
      // also keeps the window's argument inside [0, 1].
      if (std::abs(u) < half) {
        const double w = blackman_harris((u + half) / static_cast<double>(len));
        h = c * sinc(c * u) * w * w;
      }
      values[static_cast<std::size_t>(p + 1) * len + j] = h;
      // The extra rows are left out, as they repeat positions of the range shifted by one tap and
      // would count them twice.
      if (p >= 0 && p < static_cast<std::ptrdiff_t>(os)) sum += h;
    }
  }
  // Unity gain at DC, averaged over the positions.
  const double scale = static_cast<double>(os) / sum;
  for (std::size_t i = 0; i < values.size(); ++i) table_[i] = static_cast<float>(values[i] * scale);
}

// Reads sinc_len samples from taps, with frac the distance past the centre tap in input samples.
// The rows are blended after their dot products, which equals blending the kernel first, apart
// from rounding.
float SincKernel::interpolate(const float* taps, double frac) const {
  const std::size_t len = params_.sinc_len;
  const double pos = frac * static_cast<double>(params_.oversampling);
  // With 512 rows per sample, frac 0.3 gives pos 153.6: row 153 and u = 0.6.
  std::ptrdiff_t p = static_cast<std::ptrdiff_t>(pos);
  // Keeps row p + 2 inside the table even when frac is 1. Then u is 1 and the blend yields row os,
  // the right one.
  if (p >= static_cast<std::ptrdiff_t>(params_.oversampling)) p = static_cast<std::ptrdiff_t>(params_.oversampling) - 1;
  const float u = static_cast<float>(pos - static_cast<double>(p));
  if (params_.interpolation == SincInterpolation::Linear) {
    float d[2];
    sinc_kernels::dot2(taps, row(p), row(p + 1), len, d);
    return d[0] + u * (d[1] - d[0]);
  }
  float d[4];
  sinc_kernels::dot4(taps, row(p - 1), len, len, d);
  // Lagrange weights for the points -1, 0, 1, 2.
  const float um1 = u - 1.0f;
  const float um2 = u - 2.0f;
  const float up1 = u + 1.0f;
  // The weights sum to 1 for any u, so the gain is kept. At u = 0.5 they are -0.0625, 0.5625,
  // 0.5625 and -0.0625; at u = 0 only row p counts.
  const float w0 = -u * um1 * um2 / 6.0f;
  const float w1 = up1 * um1 * um2 / 2.0f;
  const float w2 = -up1 * u * um2 / 2.0f;
  const float w3 = up1 * u * um1 / 6.0f;
  return w0 * d[0] + w1 * d[1] + w2 * d[2] + w3 * d[3];
}

// Writes the sinc_len taps that interpolate would in effect apply at frac. The row choice and
// weights must stay the same as there, since the number of positions alone decides which of the
// two a stream uses.
void SincKernel::kernel_at(double frac, float* out) const {
  const std::size_t len = params_.sinc_len;
  const double pos = frac * static_cast<double>(params_.oversampling);
  std::ptrdiff_t p = static_cast<std::ptrdiff_t>(pos);
  if (p >= static_cast<std::ptrdiff_t>(params_.oversampling)) p = static_cast<std::ptrdiff_t>(params_.oversampling) - 1;
  const float u = static_cast<float>(pos - static_cast<double>(p));
  if (params_.interpolation == SincInterpolation::Linear) {
    const float* r0 = row(p);
    const float* r1 = row(p + 1);
    for (std::size_t j = 0; j < len; ++j) out[j] = r0[j] + u * (r1[j] - r0[j]);
    return;
  }
  const float um1 = u - 1.0f;
  const float um2 = u - 2.0f;
  const float up1 = u + 1.0f;
  const float w0 = -u * um1 * um2 / 6.0f;
  const float w1 = up1 * um1 * um2 / 2.0f;
  const float w2 = -up1 * u * um2 / 2.0f;
  const float w3 = up1 * u * um1 / 6.0f;
  const float* r0 = row(p - 1);
  const float* r1 = row(p);
  const float* r2 = row(p + 1);
  const float* r3 = row(p + 2);
  for (std::size_t j = 0; j < len; ++j) out[j] = w0 * r0[j] + w1 * r1[j] + w2 * r2[j] + w3 * r3[j];
}

// Blends one kernel for each remainder k / den, so an output costs one dot product instead of two
// or four. 44100 to 48000 has den 160, which at 256 taps takes 40,960 floats. A null result is no
// error: callers then use interpolate.
std::shared_ptr<const SincPositions> SincPositions::make(const SincKernel& kernel, std::uint64_t den) {
  if (den == 0 || den > kMaxPositions) return nullptr;
  const std::size_t len = kernel.parameters().sinc_len;
  std::vector<float> kernels(static_cast<std::size_t>(den) * len);
  for (std::uint64_t k = 0; k < den; ++k) {
    kernel.kernel_at(static_cast<double>(k) / static_cast<double>(den), kernels.data() + k * len);
  }
  return std::shared_ptr<const SincPositions>(new SincPositions(len, std::move(kernels)));
}

// Here k is the position's remainder and must be below den, or the read runs past the table.
float SincPositions::apply(const float* taps, std::uint64_t k) const {
  return sinc_kernels::dot1(taps, kernels_.data() + k * len_, len_);
}

// Callable from several threads at once: the mutex guards the map, and the kernels are const once
// built.
std::shared_ptr<const SincKernel> SincKernel::get(const SincParameters& params) {
  using Key = std::tuple<std::size_t, std::size_t, int, double>;
  static std::mutex mutex;
  static std::map<Key, std::shared_ptr<const SincKernel>> cache;
  // Rates are not part of the key, so all pairs with a ratio above 1.0 and below 1.5 share one
  // kernel by default, as their cutoff is 0.95 for each.
  const Key key{params.sinc_len, params.oversampling, static_cast<int>(params.interpolation), params.cutoff};
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // Built without the lock, so a slow table does not hold up other lookups. Two threads may build
  // the same one; emplace keeps the first and hands it to both.
  auto kernel = std::make_shared<const SincKernel>(params);
  std::lock_guard lock(mutex);
  // Clearing drops only the cache's references; resamplers that hold a kernel keep it alive.
  if (cache.size() >= 16) cache.clear();  // a handful of rate pairs exist in practice
  return cache.emplace(key, kernel).first->second;
}

std::expected<SincResampler, std::string> SincResampler::create(std::uint32_t source_rate, std::uint32_t target_rate) {
  // Checked before the ratio below divides by the source rate.
  if (auto ok = check_rates(source_rate, target_rate); !ok) return std::unexpected(ok.error());
  return create(source_rate, target_rate,
                sinc_parameters_for_ratio(static_cast<double>(target_rate) / static_cast<double>(source_rate)));
}

std::expected<SincResampler, std::string> SincResampler::create(std::uint32_t source_rate, std::uint32_t target_rate,
                                                                const SincParameters& params) {
  if (auto ok = check_rates(source_rate, target_rate); !ok) return std::unexpected(ok.error());
  return SincResampler(source_rate, target_rate, SincKernel::get(params));
}

SincResampler::SincResampler(std::uint32_t source_rate, std::uint32_t target_rate,
                             std::shared_ptr<const SincKernel> kernel)
    : source_rate_(source_rate), target_rate_(target_rate), kernel_(std::move(kernel)) {
  const SincStep step = sinc_step_for_rates(source_rate, target_rate);
  step_int_ = step.whole;
  step_frac_ = step.frac;
  den_ = step.den;
  const std::size_t len = kernel_->parameters().sinc_len;
  // Silence before the stream: the first outputs need len - 1 samples of history.
  history_.assign(len, 0.0f);
  // base_ is the stream index of history_[0], negative for the silence before the stream. base_ +
  // history_.size() equals received_ from here on.
  base_ = -static_cast<std::int64_t>(len);
  positions_ = SincPositions::make(*kernel_, den_);
}

// Gives an output as soon as its whole-sample position has arrived, without waiting for later
// input. The newest tap is pos_int_ itself, so the kernel's centre lies half a kernel back and the
// output is delayed by that much: 192 input samples for 384 taps.
void SincResampler::process(std::span<const float> input, std::vector<float>& output) {
  history_.insert(history_.end(), input.begin(), input.end());
  received_ += static_cast<std::int64_t>(input.size());
  const std::int64_t len = static_cast<std::int64_t>(kernel_->parameters().sinc_len);
  const double den = static_cast<double>(den_);
  while (static_cast<std::int64_t>(pos_int_) < received_) {
    const std::int64_t first_tap = static_cast<std::int64_t>(pos_int_) - len + 1;
    const float* taps = history_.data() + (first_tap - base_);
    output.push_back(positions_ ? positions_->apply(taps, pos_frac_)
                                : kernel_->interpolate(taps, static_cast<double>(pos_frac_) / den));
    advance_sinc_position(pos_int_, pos_frac_, step_int_, step_frac_, den_);
  }
  const std::int64_t keep_from = static_cast<std::int64_t>(pos_int_) - len + 1;
  if (keep_from > base_) {
    // A step longer than the kernel can put the next first tap beyond all samples held, so the
    // drop is capped at what is there. Otherwise at most len - 1 samples stay.
    const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(keep_from - base_, static_cast<std::int64_t>(history_.size())));
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += static_cast<std::int64_t>(drop);
  }
}

std::expected<BlockStreamResampler, std::string> BlockStreamResampler::create(std::uint32_t source_rate,
                                                                             std::uint32_t target_rate,
                                                                             const SincParameters& params) {
  if (auto ok = check_rates(source_rate, target_rate); !ok) return std::unexpected(ok.error());
  return BlockStreamResampler(source_rate, target_rate, SincKernel::get(params));
}

BlockStreamResampler::BlockStreamResampler(std::uint32_t source_rate, std::uint32_t target_rate,
                                           std::shared_ptr<const SincKernel> kernel)
    : source_rate_(source_rate), target_rate_(target_rate), kernel_(std::move(kernel)) {
  const SincStep step = sinc_step_for_rates(source_rate, target_rate);
  step_int_ = step.whole;
  step_frac_ = step.frac;
  den_ = step.den;
  // The first outputs reach up to half a kernel before the stream: silence.
  const std::size_t len = kernel_->parameters().sinc_len;
  window_.assign(len, 0.0f);
  base_ = -static_cast<std::int64_t>(len);
  positions_ = SincPositions::make(*kernel_, den_);
}

// Writes outputs until `limit` have been made in total over the stream, or until one needs a
// sample at or past the stream index `available`. The kernel is centred on the position, so there
// is no delay in the signal, but an output waits for half a kernel of later input.
void BlockStreamResampler::produce(std::int64_t available, std::uint64_t limit, std::vector<float>& output) {
  const std::int64_t len = static_cast<std::int64_t>(kernel_->parameters().sinc_len);
  const std::int64_t half = len / 2;
  const double den = static_cast<double>(den_);
  while (produced_ < limit) {
    // Taps pos_int - half + 1 .. pos_int + half, as `resample_block` reads them.
    const std::int64_t first = static_cast<std::int64_t>(pos_int_) - half + 1;
    if (first + len > available) break;
    const float* taps = window_.data() + (first - base_);
    output.push_back(positions_ ? positions_->apply(taps, pos_frac_)
                                : kernel_->interpolate(taps, static_cast<double>(pos_frac_) / den));
    ++produced_;
    advance_sinc_position(pos_int_, pos_frac_, step_int_, step_frac_, den_);
  }
  // Keep only what later outputs read; drop the rest in large steps (cheap moves).
  const std::int64_t keep_from = static_cast<std::int64_t>(pos_int_) - half + 1;
  const std::int64_t drop = std::min<std::int64_t>(keep_from - base_, static_cast<std::int64_t>(window_.size()));
  // Erasing moves the samples that remain. Waiting until the drop is half the window or 65,536
  // samples keeps small input blocks from causing a move each.
  if (drop > 0 && (drop >= 65'536 || drop * 2 >= static_cast<std::int64_t>(window_.size()))) {
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop;
  }
}

void BlockStreamResampler::process(std::span<const float> input, std::vector<float>& output) {
  window_.insert(window_.end(), input.begin(), input.end());
  received_ += static_cast<std::int64_t>(input.size());
  // The final output count is not known before the stream ends, so only the available input limits
  // this call.
  produce(received_, std::numeric_limits<std::uint64_t>::max(), output);
}

// Must be the last call on a stream: the silence added here is not counted in received_, so later
// input would land at the wrong positions.
void BlockStreamResampler::finish(std::vector<float>& output) {
  const unsigned __int128 n = static_cast<std::uint64_t>(received_);
  // Rounds n * target / source to the nearest whole, with 128 bits so the product cannot overflow.
  // 1000 samples from 48000 to 44100 are 918.75, which gives 919.
  const auto total = static_cast<std::uint64_t>((2 * n * target_rate_ + source_rate_) /
                                                (2 * static_cast<unsigned __int128>(source_rate_)));
  // Silence after the stream, as far as the last outputs reach.
  const std::size_t len = kernel_->parameters().sinc_len;
  // The last output's position lies before the end of the input, so it reads at most half a kernel
  // past it. This silence covers that, and the total ends the loop.
  window_.insert(window_.end(), len + step_int_ + 1, 0.0f);
  produce(base_ + static_cast<std::int64_t>(window_.size()), total, output);
}

// Uses the tap placement and output count of BlockStreamResampler, on a buffer that is complete.
// Empty input gives an empty result.
std::expected<std::vector<float>, std::string> resample_block(std::span<const float> input, std::uint32_t source_rate,
                                                              std::uint32_t target_rate, const SincParameters& params) {
  if (auto ok = check_rates(source_rate, target_rate); !ok) return std::unexpected(ok.error());
  const unsigned __int128 n = input.size();
  const std::uint64_t out_len = static_cast<std::uint64_t>((2 * n * target_rate + source_rate) / (2 * static_cast<unsigned __int128>(source_rate)));
  // Checked before the reserve below asks for the memory.
  if (out_len > kMaxOutput) {
    return std::unexpected(fmt::format("resampled output of {} samples is too large", out_len));
  }
  auto kernel = SincKernel::get(params);
  const std::size_t len = params.sinc_len;
  const std::size_t half = len / 2;
  // Taps that fall outside the block read silence: those outputs near the ends take
  // their taps from a small zero-padded copy, the others straight from the input (no
  // copy of a long input).
  std::vector<float> edge(len, 0.0f);
  const std::int64_t n_in = static_cast<std::int64_t>(input.size());

  const SincStep step = sinc_step_for_rates(source_rate, target_rate);
  const std::uint64_t den = step.den;
  auto positions = SincPositions::make(*kernel, den);
  std::uint64_t pos_int = 0;
  std::uint64_t pos_frac = 0;
  std::vector<float> output;
  output.reserve(out_len);
  for (std::uint64_t k = 0; k < out_len; ++k) {
    // Taps pos_int - half + 1 .. pos_int + half, shifted by the padding.
    const std::int64_t first = static_cast<std::int64_t>(pos_int) - static_cast<std::int64_t>(half) + 1;
    const float* taps = nullptr;
    // An input shorter than the kernel never meets this test, so all its outputs go through the
    // padded copy.
    if (first >= 0 && first + static_cast<std::int64_t>(len) <= n_in) {
      taps = input.data() + first;
    } else {
      for (std::size_t j = 0; j < len; ++j) {
        const std::int64_t i = first + static_cast<std::int64_t>(j);
        edge[j] = i >= 0 && i < n_in ? input[static_cast<std::size_t>(i)] : 0.0f;
      }
      taps = edge.data();
    }
    output.push_back(positions ? positions->apply(taps, pos_frac)
                               : kernel->interpolate(taps, static_cast<double>(pos_frac) / static_cast<double>(den)));
    advance_sinc_position(pos_int, pos_frac, step.whole, step.frac, den);
  }
  return output;
}

}  // namespace velmora::audio
