// IP addresses and socket addresses as the outbound policy sees them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::network {

struct IpAddress {
  bool v6 = false;
  // IPv4: the first four bytes in network order, the rest zero. IPv6: all sixteen.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint32_t address);
  static IpAddress v6_bytes(const std::array<std::uint8_t, 16>& bytes);
  // Dotted IPv4 ("10.0.0.1") or IPv6 without brackets ("::1"); nothing otherwise.
  static std::optional<IpAddress> parse(std::string_view text);

  std::uint32_t v4_value() const;  // IPv4 only
  // "10.0.0.1" or the canonical IPv6 text without brackets.
  std::string to_string() const;

  // IPv4 sorts before IPv6; then by address bytes.
  auto operator<=>(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // "10.0.0.1:80" or "[::1]:80".
  std::string to_string() const;
  // The address as written inside CURLOPT_RESOLVE and URLs: "10.0.0.1" or "[::1]".
  std::string host_text() const;

  auto operator<=>(const SocketAddress&) const = default;
};

// Sorted (IPv4 first, then by address and port) with duplicates removed.
std::vector<SocketAddress> sorted_unique(std::vector<SocketAddress> addresses);

// "[a, b]": the list form used in error details.
std::string to_list_text(const std::vector<SocketAddress>& addresses);

}  // namespace velmora::network
