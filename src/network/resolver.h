// Name resolution for the pinned clients: the system resolver, and a fake for tests.
#pragma once

#include "network/socket_address.h"

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::network {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The addresses of `host` (a domain name, never an address literal) with `port`
  // set on each; the error is the resolver's own text. Blocking; safe from any thread.
  virtual std::expected<std::vector<SocketAddress>, std::string> resolve(const std::string& host,
                                                                        std::uint16_t port) = 0;
};

// getaddrinfo.
class SystemResolver final : public Resolver {
 public:
  std::expected<std::vector<SocketAddress>, std::string> resolve(const std::string& host,
                                                                std::uint16_t port) override;
};

// Answers from a table; counts the questions so tests can see what was asked.
class FakeResolver final : public Resolver {
 public:
  // `addresses` in text form ("127.0.0.2", "::1"); an empty list answers with no
  // addresses.
  void add(const std::string& host, std::vector<std::string> addresses);
  void fail(const std::string& host, std::string error);
  std::size_t lookups(const std::string& host) const;
  std::size_t total_lookups() const;

  std::expected<std::vector<SocketAddress>, std::string> resolve(const std::string& host,
                                                                std::uint16_t port) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::expected<std::vector<IpAddress>, std::string>> table_;
  std::map<std::string, std::size_t> lookups_;
};

}  // namespace velmora::network
