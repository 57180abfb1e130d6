/*
 * Walks the bytes once, letting each lead byte choose how many continuation bytes must follow and
 * which second bytes are allowed; the first bad sequence ends the walk, and empty input is valid.
 */
#include "models/utf8.h"

#include <cstddef>

namespace velmora::models {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  // The bounds test comes first, so a sequence cut off at the end is refused without reading past
  // it.
  auto continuation = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      if (!continuation(1)) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!continuation(1) || !continuation(2)) return false;
      unsigned char b1 = p[i + 1];
      if (b == 0xE0 && b1 < 0xA0) return false;  // overlong
      if (b == 0xED && b1 > 0x9F) return false;  // surrogate
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) return false;
      unsigned char b1 = p[i + 1];
      if (b == 0xF0 && b1 < 0x90) return false;  // overlong
      if (b == 0xF4 && b1 > 0x8F) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::models
