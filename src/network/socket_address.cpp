/*
 * Builds, parses and prints IP addresses and address-port pairs, and normalises lists of them so
 * that equal sets come out equal. The two factories fix the byte layout that the other functions
 * read back; `parse` goes through them, and the text with a port is built on the text without one.
 */
#include "network/socket_address.h"

#include "core/url.h"

#include <algorithm>

namespace velmora::network {

// Byte 0 takes the top eight bits: 0x0A000001 gives 10, 0, 0, 1. Bytes 4 to 15 stay zero, as the
// defaulted comparison looks at all sixteen.
IpAddress IpAddress::v4(std::uint32_t address) {
  IpAddress ip;
  ip.bytes[0] = static_cast<std::uint8_t>(address >> 24);
  ip.bytes[1] = static_cast<std::uint8_t>(address >> 16);
  ip.bytes[2] = static_cast<std::uint8_t>(address >> 8);
  ip.bytes[3] = static_cast<std::uint8_t>(address);
  return ip;
}

IpAddress IpAddress::v6_bytes(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress ip;
  ip.v6 = true;
  ip.bytes = bytes;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (auto v4addr = core::parse_dotted_ipv4(text)) return v4(*v4addr);
  if (auto v6addr = core::parse_ipv6_bytes(text)) return v6_bytes(*v6addr);
  return std::nullopt;
}

std::uint32_t IpAddress::v4_value() const {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::string IpAddress::to_string() const {
  if (v6) return core::serialize_ipv6(bytes);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::string SocketAddress::host_text() const {
  return ip.v6 ? "[" + ip.to_string() + "]" : ip.to_string();
}

std::string SocketAddress::to_string() const { return host_text() + ":" + std::to_string(port); }

std::vector<SocketAddress> sorted_unique(std::vector<SocketAddress> addresses) {
  // `std::unique` drops only neighbouring duplicates, so the sort must come first.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::string to_list_text(const std::vector<SocketAddress>& addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) out += ", ";
    out += addresses[i].to_string();
  }
  return out + "]";
}

}  // namespace velmora::network
