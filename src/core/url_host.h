// Pieces of the URL parser shared by its state machine: code-point classes,
// percent-encoding sets and the host parser (IPv4, IPv6, opaque hosts and domains
// through UTS #46). Internal to src/core/url.cpp; use core/url.h.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core::url_detail {

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_alpha(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
inline bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

enum class PercentSet { None, C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The code point in UTF-8, each byte in `set` written as "%XX" (upper-case hex).
std::string percent_encode(char32_t c, PercentSet set);

// Percent-decodes bytes ("%41" to "A"; a "%" not followed by two hex digits stays).
std::string percent_decode(std::string_view in);

// The eight 16-bit pieces of an IPv6 address (without brackets), or nothing.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in);

// Lower-case hex pieces, the first longest run of two or more zero pieces as "::".
std::string serialize_ipv6_pieces(const std::array<std::uint16_t, 8>& pieces);

// The host parser: the serialised host ("[v6]", dotted IPv4, ASCII domain or opaque
// host), or an error text.
std::expected<std::string, std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace velmora::core::url_detail
