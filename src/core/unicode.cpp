/*
 * Handles UTF-8 text on top of ICU. One decoder reads a code point and advances the caller's
 * index; counting, offsets, trimming, validation and conversion all loop over it, so they agree on
 * how many bytes one bad sequence takes. Moving an offset to a code point boundary uses ICU macros
 * that look at the bytes around it instead. The functions share no state.
 */
#include "core/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace velmora::core {
namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  // Pure ASCII skips the round trip through UTF-16; the result is the same as under the root
  // locale.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system's language: "I" becomes "i" even on
  // a Turkish system.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_unicode_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // `next` is a trial index; `begin` moves only once the code point proves to be white space.
    std::size_t next = begin;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  // A single forward pass finds the end, as `end` moves only past code points that aren't white
  // space. For " a b " `begin` is 1 and `end` goes to 2, then 4, giving "a b". If all is blank,
  // `end` stays at `begin`.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t c = next_code_point(text, i);
    if (!is_unicode_white_space(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_code_point(text, i);
  return n;
}

std::vector<std::size_t> code_point_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  // A code point takes at least one byte, so this bounds the count, with one place for the closing
  // offset.
  offsets.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    offsets.push_back(i);
    next_code_point(text, i);
  }
  offsets.push_back(text.size());
  return offsets;
}

std::size_t code_point_prefix_length(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) next_code_point(text, i);
  return i;
}

std::size_t floor_code_point_boundary(std::string_view text, std::size_t offset) {
  // Returning here keeps the macro from reading at or past the end.
  if (offset >= text.size()) return text.size();
  int32_t i = static_cast<int32_t>(offset);
  // Inside the two bytes of "é", offset 1 moves back to 0; an offset already on a boundary stays.
  U8_SET_CP_START(reinterpret_cast<const uint8_t*>(text.data()), 0, i);
  return static_cast<std::size_t>(i);
}

std::size_t ceil_code_point_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  int32_t i = static_cast<int32_t>(offset);
  // Inside the three bytes of "€", offset 1 moves on to 3, while offset 0 stays 0.
  U8_SET_CP_LIMIT(reinterpret_cast<const uint8_t*>(text.data()), 0, i, static_cast<int32_t>(text.size()));
  return static_cast<std::size_t>(i);
}

std::optional<char32_t> decode_code_point(std::string_view text, std::size_t& i) {
  // ICU's macros index with int32_t; longer texts are walked in windows.
  constexpr std::size_t kWindow = 1u << 30;
  std::size_t base = i;
  // Each window starts at the code point to decode, which needs at most four bytes, so the
  // window's end never cuts one.
  std::size_t length = std::min(text.size() - base, kWindow);
  int32_t pos = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data() + base), pos, static_cast<int32_t>(length), c);
  i = base + static_cast<std::size_t>(pos);
  // U8_NEXT reports an ill-formed sequence as a negative value, having already moved `pos` past
  // it.
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

char32_t next_code_point(std::string_view text, std::size_t& i) {
  return decode_code_point(text, i).value_or(U'\uFFFD');
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // Decoding moves `i` even on failure, so the start is kept for the answer.
    std::size_t start = i;
    if (!decode_code_point(text, i)) return start;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    if (decode_code_point(text, i)) {
      // Good sequences are copied byte for byte; only bad ones change, so "a", 0xFF, "b" becomes
      // five bytes.
      out.append(text.substr(start, i - start));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replacing the value before the length is chosen sends it to the three-byte branch.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, gives E2 82 AC: its top 4, middle 6 and low 6 bits.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view cut_at_code_point_boundary(std::string_view text, std::size_t max_bytes) {
  // Cutting "aé" at 2 bytes would split the "é", so the result is "a".
  return text.substr(0, floor_code_point_boundary(text, max_bytes));
}

}  // namespace velmora::core
