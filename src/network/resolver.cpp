/*
 * Turns host names into socket addresses, either through the system's getaddrinfo or from a table
 * filled by tests. Both resolvers return failures as text and set the requested port on each
 * address. FakeResolver guards its table and its counters with one mutex.
 */
#include "network/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace velmora::network {

std::expected<std::vector<SocketAddress>, std::string> SystemResolver::resolve(const std::string& host,
                                                                             std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
  // A failed call leaves no list to free, so returning here skips freeaddrinfo.
  if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
  std::vector<SocketAddress> out;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      sockaddr_in in{};
      std::memcpy(&in, ai->ai_addr, sizeof in);
      // The socket API holds the address in network byte order, while the IPv4 classification
      // expects the first octet in the top bits.
      out.push_back({IpAddress::v4(ntohl(in.sin_addr.s_addr)), port});
    } else if (ai->ai_family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, ai->ai_addr, sizeof in6);
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, 16);
      out.push_back({IpAddress::v6_bytes(bytes), port});
    }
  }
  freeaddrinfo(result);
  return out;
}

void FakeResolver::add(const std::string& host, std::vector<std::string> addresses) {
  std::vector<IpAddress> ips;
  // Each text must be a valid address literal, because the parse result is dereferenced unchecked.
  for (const auto& a : addresses) ips.push_back(*IpAddress::parse(a));
  std::lock_guard lock(mutex_);
  // Replaces an earlier answer or failure for the same host.
  table_.insert_or_assign(host, std::move(ips));
}

void FakeResolver::fail(const std::string& host, std::string error) {
  std::lock_guard lock(mutex_);
  table_.insert_or_assign(host, std::unexpected(std::move(error)));
}

std::size_t FakeResolver::lookups(const std::string& host) const {
  std::lock_guard lock(mutex_);
  // Uses find because operator[] would insert an entry and cannot be called on a const map.
  auto it = lookups_.find(host);
  return it == lookups_.end() ? 0 : it->second;
}

std::size_t FakeResolver::total_lookups() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [host, count] : lookups_) n += count;
  return n;
}

std::expected<std::vector<SocketAddress>, std::string> FakeResolver::resolve(const std::string& host,
                                                                           std::uint16_t port) {
  std::lock_guard lock(mutex_);
  // Counted before the table is consulted, so failed and unknown hosts are included in the totals.
  ++lookups_[host];
  auto it = table_.find(host);
  if (it == table_.end()) return std::unexpected("failed to lookup address information: Name or service not known");
  if (!it->second) return std::unexpected(it->second.error());
  std::vector<SocketAddress> out;
  for (const auto& ip : *it->second) out.push_back({ip, port});
  return out;
}

}  // namespace velmora::network
