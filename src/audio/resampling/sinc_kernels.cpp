#include "audio/resampling/sinc_kernels.h"

#include <cstring>

namespace velmora::audio::sinc_kernels {
namespace {

using v8 = float __attribute__((vector_size(32)));

// Vector loads and sums are written out in place (no helper taking or returning a
// vector), so that the portable clone keeps the ordinary calling convention.
#define VL_LOAD8(dst, src) std::memcpy(&(dst), (src), sizeof(v8))

inline float sum8(const float* t) { return ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7])); }

}  // namespace

// Two dot products of `x` with neighbouring table rows, in one pass.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void dot2(const float* x, const float* r0,
                                                                      const float* r1, std::size_t n, float* out) {
  v8 a0{}, a1{}, xv, rv;
  for (std::size_t i = 0; i < n; i += 8) {
    VL_LOAD8(xv, x + i);
    VL_LOAD8(rv, r0 + i);
    a0 += xv * rv;
    VL_LOAD8(rv, r1 + i);
    a1 += xv * rv;
  }
  float t[8];
  std::memcpy(t, &a0, sizeof t);
  out[0] = sum8(t);
  std::memcpy(t, &a1, sizeof t);
  out[1] = sum8(t);
}

// Four dot products of `x` with consecutive table rows, in one pass.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void dot4(const float* x, const float* r0,
                                                                      std::size_t stride, std::size_t n, float* out) {
  const float* r1 = r0 + stride;
  const float* r2 = r1 + stride;
  const float* r3 = r2 + stride;
  v8 a0{}, a1{}, a2{}, a3{}, xv, rv;
  for (std::size_t i = 0; i < n; i += 8) {
    VL_LOAD8(xv, x + i);
    VL_LOAD8(rv, r0 + i);
    a0 += xv * rv;
    VL_LOAD8(rv, r1 + i);
    a1 += xv * rv;
    VL_LOAD8(rv, r2 + i);
    a2 += xv * rv;
    VL_LOAD8(rv, r3 + i);
    a3 += xv * rv;
  }
  float t[8];
  std::memcpy(t, &a0, sizeof t);
  out[0] = sum8(t);
  std::memcpy(t, &a1, sizeof t);
  out[1] = sum8(t);
  std::memcpy(t, &a2, sizeof t);
  out[2] = sum8(t);
  std::memcpy(t, &a3, sizeof t);
  out[3] = sum8(t);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) float dot1(const float* x, const float* k,
                                                                       std::size_t n) {
  v8 a0{}, a1{}, xv, kv;
  for (std::size_t i = 0; i < n; i += 16) {
    VL_LOAD8(xv, x + i);
    VL_LOAD8(kv, k + i);
    a0 += xv * kv;
    VL_LOAD8(xv, x + i + 8);
    VL_LOAD8(kv, k + i + 8);
    a1 += xv * kv;
  }
  a0 += a1;
  float t[8];
  std::memcpy(t, &a0, sizeof t);
  return sum8(t);
}

#undef VL_LOAD8

}  // namespace velmora::audio::sinc_kernels
