/*
 * Turns the host part of a URL into its serialised form or an error text, and supplies
 * percent-encoding helpers. Bracketed input runs through parse_ipv6 and serialize_ipv6_pieces, and
 * opaque hosts are percent-encoded character by character. Other hosts are percent-decoded, mapped
 * to ASCII, checked for forbidden characters and, when the last label is numeric, handed to
 * parse_ipv4. That order matters, because each check has to see the output of the step before it.
 * The only state kept between calls is the ICU handle in uts46.
 */
#include "core/url_host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

#include "core/unicode.h"

namespace velmora::core::url_detail {
namespace {

// Works on UTF-8 bytes, not code points. Two sets build on others through fallthrough:
// SpecialQuery is Query plus the apostrophe, and Userinfo is Path plus further delimiters, so a
// byte added to Query or Path joins the larger set too.
bool in_set(unsigned char b, PercentSet set) {
  if (set == PercentSet::None) return false;
  if (b < 0x20 || b > 0x7E) return true;  // C0 controls and everything non-ASCII
  switch (set) {
    case PercentSet::None:
    case PercentSet::C0Control:
      return false;
    case PercentSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case PercentSet::SpecialQuery:
      if (b == '\'') return true;
      [[fallthrough]];
    case PercentSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case PercentSet::Userinfo:
      if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' ||
          b == '\\' || b == ']' || b == '|') {
        return true;
      }
      [[fallthrough]];
    case PercentSet::Path:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' ||
             b == '^' || b == '`' || b == '{' || b == '}';
  }
  return false;
}

// Gives -1 for a non-digit; callers test for that or check with is_ascii_hex first.
int hex_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case U'\t': case U'\n': case U'\r': case U' ': case U'#': case U'/':
    case U':': case U'<': case U'>': case U'?': case U'@': case U'[': case U'\\':
    case U']': case U'^': case U'|':
      return true;
    default:
      return false;
  }
}

// Runs on the decoded name, so a "%" found here survived decoding and is refused.
bool is_forbidden_domain(char32_t c) {
  return is_forbidden_host(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal. Values past
// 2^32 are capped (they only need to compare as too large).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is an error, which makes "1..2" fail, but a bare "0x" has no digits left after
  // its prefix and counts as 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    int d = hex_value(static_cast<unsigned char>(ch));
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Capping after each digit keeps the next multiplication within 64 bits however long the text
    // is, and 2^33 still exceeds the widest limit in parse_ipv4, 2^32.
    if (value > (1ULL << 33)) value = 1ULL << 33;
  }
  return value;
}

// Returns at least one part, possibly empty, so callers use back() without a check. The parts are
// views into the caller's text: "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // Without a further dot the count is huge and substr clamps it to the end of the text.
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  }
  const std::size_t n = numbers.size();
  // The last number fills all the bytes the earlier parts leave. With n from 1 to 4 the limit runs
  // from 2^32 for a lone number down to 2^8 for four parts.
  if (numbers.back() >= (1ULL << (8 * (5 - n)))) return std::unexpected("invalid IPv4 address");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) +
         "." + std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// Opened on first use and kept for the life of the process. A failed open is remembered as null
// too, so names that need ICU keep failing afterwards.
const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
    return U_FAILURE(err) ? nullptr : made;
  }();
  return idna;
}

// Domain to ASCII with CheckHyphens and VerifyDnsLength off, as browsers do.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (char ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) plain = false;
  }
  // Labels starting with "xn--" are ASCII already, but they still go through ICU so that their
  // Punycode is validated.
  if (plain) {
    for (auto label : split_dots(domain)) {
      if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
          label[2] == '-' && label[3] == '-') {
        plain = false;
      }
    }
  }
  std::string out;
  if (plain) {
    out = domain;
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
  } else {
    const UIDNA* idna = uts46();
    if (!idna) return std::nullopt;
    std::vector<char> dest(domain.size() * 4 + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                         dest.data(), static_cast<int32_t>(dest.size()), &info, &err);
    // On overflow ICU returns the length it needs, so one retry is enough. The error code must be
    // reset first, since ICU functions return at once when handed a failing code.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      dest.resize(static_cast<std::size_t>(len) + 1);
      err = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   dest.data(), static_cast<int32_t>(dest.size()), &info, &err);
    }
    if (U_FAILURE(err)) return std::nullopt;
    // Name errors arrive in info.errors, not in err. Masking these bits is what keeps the length
    // and hyphen checks off.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.assign(dest.data(), static_cast<std::size_t>(len));
  }
  // An empty result counts as failure, so parse_host refuses an empty host unless it is opaque.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// U+00E9 becomes "%C3%A9" under each set but None. "%" itself is in no set, so escapes already
// present are not encoded twice.
std::string percent_encode(char32_t c, PercentSet set) {
  std::string bytes;
  append_utf8(bytes, c);
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(static_cast<unsigned char>(in[i + 1])) >= 0 &&
        hex_value(static_cast<unsigned char>(in[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      // Skipping both digits means decoded output is not scanned again: "%2541" becomes "%41", not
      // "A".
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// `p` walks the text, `piece` is the next slot to fill, and `compress` holds the slot just after
// the "::", if there was one. Pieces after the gap are first stored right behind it and moved to
// the end last.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end yields a value that is no valid code point, so lookahead needs no bounds
  // checks.
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : 0xFFFFFFFF; };
  constexpr char32_t kEnd = 0xFFFFFFFF;

  if (at(p) == U':') {
    if (at(p + 1) != U':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return std::nullopt;
    if (at(p) == U':') {
      // A second "::" would leave the size of each gap undecided.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == U'.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them again
      // as decimal.
      p -= length;
      // The tail fills two pieces, so it can start at slot 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        std::optional<std::uint32_t> v4;
        if (numbers_seen > 0) {
          if (at(p) == U'.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          std::uint32_t number = at(p) - U'0';
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            // A digit after a leading zero is refused, so "01" is not accepted here.
            return std::nullopt;
          } else {
            *v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 1 then 2 gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == U':') {
      ++p;
      // A single trailing colon, as in "1:", is an error.
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first. "1::2" is stored as 1, 0, 2 with
    // compress = 2 and piece = 3, so one swap exchanges slots 7 and 2, and zeros fill the middle.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6_pieces(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of at least two zero pieces is compressed.
  int best = -1;
  // Starting at 1 keeps a lone zero from being compressed, and the strict comparison below lets
  // the first of two equal runs win.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    auto v = pieces[static_cast<std::size_t>(i)];
    if (ignore0 && v == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A piece before the run has already written its own ":", so one more completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  return out;
}

std::expected<std::string, std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == U'[') {
    if (input.back() != U']' || input.size() < 2) return std::unexpected("invalid IPv6 address");
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::unexpected("invalid IPv6 address");
    return "[" + serialize_ipv6_pieces(*pieces) + "]";
  }
  if (is_opaque) {
    std::string out;
    for (char32_t c : input) {
      // "%" is not in this list, so escapes in an opaque host pass through undecoded.
      if (is_forbidden_host(c)) return std::unexpected("invalid domain character");
      out += percent_encode(c, PercentSet::C0Control);
    }
    return out;
  }
  std::string utf8;
  for (char32_t c : input) append_utf8(utf8, c);
  // Decoding comes before the checks, so "a%2Fb" is refused for its slash.
  std::u32string decoded = to_code_points(percent_decode(utf8));
  std::string domain;
  for (char32_t c : decoded) append_utf8(domain, c);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected("invalid international domain name");
  for (char ch : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(ch))) {
      return std::unexpected("invalid domain character");
    }
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return *ascii;
}

}  // namespace velmora::core::url_detail
