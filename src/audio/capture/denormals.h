// Treats subnormal floats as zero on the calling thread for one scope.
//
// A decaying filter state (a high-pass filter after the input falls silent) otherwise
// ends in subnormal numbers, or even sticks at the smallest one, and every operation on
// them costs many times a normal one. Values that small (below about 1.2e-38) are
// inaudible, so flushing them to zero changes nothing that can be heard.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace velmora::audio {

class ScopedFlushDenormals {
 public:
#if defined(__SSE__)
  ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
#else
  ScopedFlushDenormals() = default;
#endif
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
#if defined(__SSE__)
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved_;
#endif
};

}  // namespace velmora::audio
