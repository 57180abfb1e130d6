// The program's one URL parser: WHATWG host parsing (IPv4 in all its forms, IPv6
// canonical form, percent-decoding, forbidden host code points, international names
// to ASCII through UTS #46) and relative resolution. Paths and queries are kept as
// given (percent-encoded where the standard requires).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::string host;      // serialised host: "example.com", "127.0.0.1", "[::1]"; empty if none
  std::optional<std::uint16_t> port;  // absent when none or when it is the scheme's default
  std::string path;      // serialised path ("/" for special schemes with no path)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;  // http, https, ws, wss, ftp, file
  // The port given or the scheme's default (80/443/...); absent when neither exists.
  std::optional<std::uint16_t> port_or_default() const;
  // The whole URL in its serialised (href) form.
  std::string href() const;
  // "scheme://host[:port]" for special schemes; "null" otherwise.
  std::string origin() const;
};

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

// Parses an absolute URL. The error text names the failure ("relative URL without a
// base", "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid port number", "empty host", "invalid international domain name").
std::expected<Url, std::string> parse_url(std::string_view input);

// Parses `input` relative to `base` (for redirect targets).
std::expected<Url, std::string> parse_url(std::string_view input, const Url& base);

// What kind of host a parsed URL has (from its serialised host).
HostKind host_kind(const Url& url);

}  // namespace velmora::core
