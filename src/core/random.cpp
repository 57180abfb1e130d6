/*
 * Draws bytes from the kernel and shapes them into text identifiers. Both identifier functions get
 * 16 bytes through random_bytes, which relies on fill_random. A failed read throws, so no
 * identifier is built from a partly filled buffer.
 */
#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace velmora::core {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The kernel may return fewer bytes than asked, so each pass requests only the rest.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  fill_random(out);
  return out;
}

std::string uuid_v4() {
  auto b = random_bytes(16);
  // Version and variant bits overwrite random ones: 0xAB in b[6] becomes 0x4B, 0xFF in b[8]
  // becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

std::string z85_encode(std::span<const std::uint8_t> data) {
  if (data.size() % 4 != 0) return {};
  std::string out;
  out.reserve(data.size() / 4 * 5);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t v = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                      (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
    char digits[5];
    // Remainders come lowest digit first, hence filling from the back: 86 gives "00011".
    for (int k = 4; k >= 0; --k) {
      digits[k] = kZ85Alphabet[v % 85];
      v /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

// 16 divides by 4, so the encoder's empty result cannot occur here.
std::string make_invocation_key() {
  auto bytes = random_bytes(16);
  return z85_encode(bytes);
}

}  // namespace velmora::core
