// The program's Unicode text helpers (ICU underneath). Texts are UTF-8; a byte sequence
// that is not valid UTF-8 is read as U+FFFD for each bad sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// Full Unicode lower-casing without language-specific rules: every code point is
// mapped by its full lower-case mapping, which may change the length ("İ" becomes
// "i̇", two code points). ASCII letters map to ASCII.
std::string to_lower_full(std::string_view text);

// True for the code points with the Unicode White_Space property (the ASCII blanks,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t code_point);

// `text` without leading and trailing White_Space code points.
std::string_view trim_unicode_white_space(std::string_view text);

// True when `text` holds only White_Space code points (or nothing).
bool is_blank(std::string_view text);

// The number of code points in `text` (each bad byte sequence counts as one).
std::size_t code_point_count(std::string_view text);

// Where each code point of `text` starts (in bytes, counted as `code_point_count`
// counts), followed by `text.size()`: N + 1 offsets for N code points.
std::vector<std::size_t> code_point_offsets(std::string_view text);

// The byte length of the first `n` code points of `text` (all of it when it has fewer).
std::size_t code_point_prefix_length(std::string_view text, std::size_t n);

// `offset` moved back to the start of the code point it falls inside (offsets past the
// end count as the end).
std::size_t floor_code_point_boundary(std::string_view text, std::size_t offset);

// `offset` moved forward to the end of the code point it falls inside (offsets past the
// end count as the end).
std::size_t ceil_code_point_boundary(std::string_view text, std::size_t offset);

// Strict UTF-8 checks: overlong forms, surrogates (U+D800..U+DFFF) and anything above
// U+10FFFF are invalid.
bool is_valid_utf8(std::string_view text);
// The byte offset of the first invalid sequence; nothing when `text` is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Decodes the code point that starts at byte `i` and moves `i` past it. A bad
// sequence gives nothing and moves `i` past its maximal invalid part (at least one
// byte), the unit that a lossy conversion replaces with one U+FFFD. `i` < text.size().
std::optional<char32_t> decode_code_point(std::string_view text, std::size_t& i);
// The same with U+FFFD for a bad sequence.
char32_t next_code_point(std::string_view text, std::size_t& i);

// `text` as code points, each bad sequence as U+FFFD.
std::u32string to_code_points(std::string_view text);

// `text` with each bad sequence (its maximal invalid part) replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point` (a surrogate or a value above U+10FFFF is
// written as U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// The longest prefix of `text` with at most `max_bytes` bytes that does not end inside
// a UTF-8 sequence.
std::string_view cut_at_code_point_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace velmora::core
