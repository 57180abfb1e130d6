// Band-limited sample-rate conversion of mono 32-bit float audio with a windowed sinc.
//
// The kernel is a sinc with its cutoff at a fraction of the lower Nyquist frequency,
// shaped by a squared Blackman–Harris window and tabulated at `oversampling` positions
// between two input samples; values between table points are interpolated linearly or
// cubically. Each output sample takes `sinc_len` input samples. Rates are whole numbers,
// so output positions advance by exact fractions and long streams do not drift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::audio {

enum class SincInterpolation { Linear, Cubic };

struct SincParameters {
  std::size_t sinc_len = 256;      // input samples per output sample (a multiple of 16)
  std::size_t oversampling = 256;  // table positions between two input samples
  SincInterpolation interpolation = SincInterpolation::Linear;
  double cutoff = 0.95;            // relative to the input's Nyquist frequency
};

// The settings by ratio = target ÷ source, first matching row:
//   ratio ≥ 2.0: 512, cubic;  ≥ 1.5: 384, cubic;  > 1.0: 256, linear;
//   ≤ 0.5: 512, cubic;  otherwise: 384, linear.
// Oversampling equals the sinc length; the cutoff is 0.95, times the ratio below 1.
SincParameters sinc_parameters_for_ratio(double ratio);

// The tabulated kernel, shared between resamplers with the same parameters.
class SincKernel {
 public:
  // Returns a kernel from a small process-wide cache (tables cost up to about 1 MB and
  // some milliseconds to build). Safe for concurrent use.
  static std::shared_ptr<const SincKernel> get(const SincParameters& params);

  explicit SincKernel(const SincParameters& params);

  const SincParameters& parameters() const { return params_; }

  // The band-limited value at `frac` (0 ≤ frac < 1) past input sample `taps[len/2 - 1]`,
  // from the `sinc_len` samples starting at `taps`.
  float interpolate(const float* taps, double frac) const;

  // The kernel that `interpolate` applies at `frac`: `sinc_len` values into `out`.
  void kernel_at(double frac, float* out) const;

 private:
  const float* row(std::ptrdiff_t p) const { return table_.data() + static_cast<std::size_t>(p + 1) * params_.sinc_len; }

  SincParameters params_;
  std::vector<float> table_;  // rows -1 .. oversampling + 1, `sinc_len` values each
};

// The kernels of the `den` positions k / den (k = 0 .. den - 1) that a fixed rate pair
// visits, interpolated from the table once, so that each output sample costs one dot
// product. Built only for den up to `kMaxPositions`.
class SincPositions {
 public:
  static constexpr std::uint64_t kMaxPositions = 1024;

  // Null when `den` is above the limit.
  static std::shared_ptr<const SincPositions> make(const SincKernel& kernel, std::uint64_t den);

  // The value at position k / den from the `sinc_len` taps starting at `taps`.
  float apply(const float* taps, std::uint64_t k) const;

 private:
  SincPositions(std::size_t len, std::vector<float> kernels) : len_(len), kernels_(std::move(kernels)) {}
  std::size_t len_;
  std::vector<float> kernels_;
};

// A streaming converter: accepts input blocks of any size and returns every output
// sample that the input so far determines. The output lags the input by sinc_len / 2
// input samples (the kernel's half length); after n input samples in total it has
// produced ceil(n × target ÷ source) output samples. Feeding a stream in blocks of
// any sizes yields exactly the samples of feeding it in one block.
// Not synchronised: one owner.
class SincResampler {
 public:
  // Fails for a zero rate.
  static std::expected<SincResampler, std::string> create(std::uint32_t source_rate, std::uint32_t target_rate);
  static std::expected<SincResampler, std::string> create(std::uint32_t source_rate, std::uint32_t target_rate,
                                                          const SincParameters& params);

  std::uint32_t source_rate() const { return source_rate_; }
  std::uint32_t target_rate() const { return target_rate_; }
  double ratio() const { return static_cast<double>(target_rate_) / source_rate_; }
  const SincParameters& parameters() const { return kernel_->parameters(); }

  // Appends the output that `input` completes to `output`.
  void process(std::span<const float> input, std::vector<float>& output);

 private:
  SincResampler(std::uint32_t source_rate, std::uint32_t target_rate, std::shared_ptr<const SincKernel> kernel);

  std::uint32_t source_rate_;
  std::uint32_t target_rate_;
  std::uint64_t step_int_;   // source ÷ target, whole part
  std::uint64_t step_frac_;  // remainder, in units of 1 / den_
  std::uint64_t den_;        // target ÷ gcd
  std::shared_ptr<const SincKernel> kernel_;
  std::shared_ptr<const SincPositions> positions_;  // null: interpolate per sample
  std::vector<float> history_;  // input samples from absolute index base_ on
  std::int64_t base_;
  std::int64_t received_ = 0;   // input samples given so far
  std::uint64_t pos_int_ = 0;   // next output's position in input samples, whole part
  std::uint64_t pos_frac_ = 0;  // and its remainder in units of 1 / den_
};

// `resample_block` for a stream that arrives in pieces: the output is exactly (to the
// bit) what `resample_block` gives for all the pieces joined into one block, but only a
// kernel's length of input is kept between calls. Each `process` returns every output
// sample whose taps the input so far covers; `finish` adds the rest, reading silence
// past the end, up to round(n × target ÷ source) samples. Not synchronised: one owner.
class BlockStreamResampler {
 public:
  // Fails for a zero rate.
  static std::expected<BlockStreamResampler, std::string> create(std::uint32_t source_rate, std::uint32_t target_rate,
                                                                 const SincParameters& params);

  // Appends the output that `input` completes to `output`.
  void process(std::span<const float> input, std::vector<float>& output);
  // Ends the stream: appends the remaining output. Nothing may be processed afterwards.
  void finish(std::vector<float>& output);

  // Input samples given so far.
  std::uint64_t received() const { return static_cast<std::uint64_t>(received_); }

 private:
  BlockStreamResampler(std::uint32_t source_rate, std::uint32_t target_rate, std::shared_ptr<const SincKernel> kernel);
  // Computes outputs while their last tap lies before `available` (absolute input index)
  // and fewer than `limit` outputs have been made.
  void produce(std::int64_t available, std::uint64_t limit, std::vector<float>& output);

  std::uint32_t source_rate_;
  std::uint32_t target_rate_;
  std::uint64_t step_int_;
  std::uint64_t step_frac_;
  std::uint64_t den_;
  std::shared_ptr<const SincKernel> kernel_;
  std::shared_ptr<const SincPositions> positions_;  // null: interpolate per sample
  std::vector<float> window_;   // input samples from absolute index base_ on (silence before 0)
  std::int64_t base_;
  std::int64_t received_ = 0;
  std::uint64_t produced_ = 0;  // output samples made so far
  std::uint64_t pos_int_ = 0;   // the next output's position in input samples, whole part
  std::uint64_t pos_frac_ = 0;  // and its remainder in units of 1 / den_
};

// Converts a whole block at once, without delay: output k is the value at input
// position k × source ÷ target, with silence assumed before and after the block;
// round(n × target ÷ source) samples. Fails for a zero rate or an output too large to hold.
std::expected<std::vector<float>, std::string> resample_block(std::span<const float> input, std::uint32_t source_rate,
                                                              std::uint32_t target_rate, const SincParameters& params);

}  // namespace velmora::audio
