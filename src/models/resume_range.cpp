/*
 * Decides whether a server's partial answer continues a download exactly where it stopped. The
 * header text is cut at the first slash and the first dash, the three numbers go through the
 * strict decimal parser, and only then are they compared with the expected offset and size.
 */
#include "models/resume_range.h"

#include <limits>
#include <string>

#include <fmt/format.h>

namespace velmora::models {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // next digit of 5 gives exactly the 64-bit maximum and passes; a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<void, ModelError> parse_resume_content_range(std::optional<std::string_view> header,
                                                           std::uint64_t resume_offset, std::uint64_t size) {
  if (!header) return std::unexpected(integrity_error("resume response is missing Content-Range"));
  std::string_view value = *header;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte > 0x7E) && byte != 0x09) {
      return std::unexpected(integrity_error("failed to convert header to a str"));
    }
  }
  if (value.size() < 6 || !value.starts_with("bytes ")) {
    return std::unexpected(integrity_error("resume Content-Range has an invalid unit"));
  }
  std::string_view rest = value.substr(6);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected(integrity_error("resume Content-Range is malformed"));
  std::string_view range = rest.substr(0, slash);
  std::string_view total_text = rest.substr(slash + 1);
  // A second dash ends up in the text after this one and fails there as a non-digit.
  auto dash = range.find('-');
  if (dash == std::string_view::npos) {
    return std::unexpected(integrity_error("resume Content-Range bounds are malformed"));
  }
  auto first = parse_decimal_u64(range.substr(0, dash));
  if (!first) return std::unexpected(integrity_error("resume range start is invalid"));
  auto last = parse_decimal_u64(range.substr(dash + 1));
  if (!last) return std::unexpected(integrity_error("resume range end is invalid"));
  auto total = parse_decimal_u64(total_text);
  if (!total) return std::unexpected(integrity_error("resume range total is invalid"));

  // For offset 100 and size 1000 only 100-999/1000 passes. The maximum is ruled out first so that
  // adding 1 cannot wrap to 0. An offset equal to the size never matches, as the last byte would
  // lie before the first.
  bool matches = *first == resume_offset && *total == size && *last < std::numeric_limits<std::uint64_t>::max() &&
                 *last + 1 == size && *last >= *first;
  if (!matches) {
    return std::unexpected(integrity_error(fmt::format("resume Content-Range '{}' does not match the manifest", value)));
  }
  return {};
}

}  // namespace velmora::models
