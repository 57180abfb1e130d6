// Random bytes from the operating system, identifiers and the Z85 encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::core {

// `n` bytes from getrandom(2). Throws std::system_error if the source fails.
std::vector<std::uint8_t> random_bytes(std::size_t n);
void fill_random(std::span<std::uint8_t> out);

// A random (version 4) UUID in lower-case hyphenated form.
std::string uuid_v4();

// Z85 (ZeroMQ RFC 32): each 4-byte group, big-endian, becomes 5 base-85 digits.
// `data.size()` must be a multiple of 4 (otherwise the result is empty).
std::string z85_encode(std::span<const std::uint8_t> data);
inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The per-process command-invocation key: Z85 of 16 fresh random bytes (20 characters).
std::string make_invocation_key();

}  // namespace velmora::core
