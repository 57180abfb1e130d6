// The dot products of the sinc resampler, each built for x86-64-v3 (AVX2, FMA) and for
// the baseline, the version picked once at load time from the processor's features.
//
// They live in a file of their own because the pick is made by an ifunc resolver, which
// runs before a sanitizer's runtime is set up: the ThreadSanitizer build leaves this
// file uninstrumented (they touch only their arguments).
#pragma once

#include <cstddef>

namespace velmora::audio::sinc_kernels {

// Two dot products of `x` with the neighbouring rows `r0` and `r1`, in one pass: `out[0]`
// and `out[1]`. `n` is a multiple of 8.
void dot2(const float* x, const float* r0, const float* r1, std::size_t n, float* out);

// Four dot products of `x` with the rows at `r0`, `r0 + stride`, ...: `out[0..3]`. `n` is
// a multiple of 8.
void dot4(const float* x, const float* r0, std::size_t stride, std::size_t n, float* out);

// The dot product of `x` and `k`; `n` is a multiple of 16.
float dot1(const float* x, const float* k, std::size_t n);

}  // namespace velmora::audio::sinc_kernels
