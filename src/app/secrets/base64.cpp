/*
 * Converts between bytes and Base64 text by packing three bytes, or four symbols of 6 bits, into
 * one 24-bit value. Decoding checks the symbols, the length and the padding of the whole text
 * before it allocates the output, and checks the unused bits as it reaches the last group.
 */
#include "app/secrets/base64.h"

#include <fmt/format.h>

namespace velmora::secrets {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the position of `c` in `kAlphabet`, or -1 for any other character, '=' included.
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the second with four zero bits: 0x4D gives the indices 19 and
    // 16, so "TQ==".
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<platform::SecretBytes, std::string> base64_decode(std::string_view text) {
  auto describe = [&](std::size_t offset) {
    return fmt::format("invalid symbol {} at offset {}", static_cast<unsigned>(static_cast<unsigned char>(text[offset])),
                       offset);
  };
  // Symbols that are not part of the alphabet come first, wherever they stand.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (digit_value(text[i]) < 0 && text[i] != '=') return std::unexpected(describe(i));
  }
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid length: not a multiple of 4 symbols"));
  std::size_t padding = 0;
  // At most two '=' count as padding; the check below rejects a third. "T===" has padding 2, so
  // its first '=' should stand at 2 but stands at 1.
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::size_t first_pad = text.find('=');
  if (first_pad != std::string_view::npos && first_pad != text.size() - padding) {
    return std::unexpected(fmt::format("invalid padding at offset {}", first_pad));
  }
  std::size_t full = text.size() / 4;
  // "TQ==" is one group with padding 2, so 1 * 3 - 2 = 1 byte.
  platform::SecretBytes out(full * 3 - padding);
  auto bytes = out.mutable_view();
  std::size_t o = 0;
  for (std::size_t q = 0; q < full; ++q) {
    std::string_view quad = text.substr(q * 4, 4);
    std::uint32_t v = 0;
    int symbols = 4 - ((q + 1 == full) ? static_cast<int>(padding) : 0);
    for (int k = 0; k < 4; ++k) v = (v << 6) | static_cast<std::uint32_t>(k < symbols ? digit_value(quad[k]) : 0);
    // With two symbols only the top 8 bits are data. "TR==" leaves 0x1000 in the low 16 bits and
    // is refused; inserting at 8, just after "invalid ", makes the message "invalid last symbol 82
    // at offset 1".
    if (symbols == 2 && (v & 0xFFFF) != 0) return std::unexpected(describe(q * 4 + 1).insert(8, "last "));
    if (symbols == 3 && (v & 0xFF) != 0) return std::unexpected(describe(q * 4 + 2).insert(8, "last "));
    bytes[o++] = static_cast<std::uint8_t>(v >> 16);
    if (symbols >= 3) bytes[o++] = static_cast<std::uint8_t>(v >> 8);
    if (symbols == 4) bytes[o++] = static_cast<std::uint8_t>(v);
  }
  return out;
}

}  // namespace velmora::secrets
