// The program's one URL parser: WHATWG host parsing (IPv4 in all its forms, IPv6
// canonical form, percent-decoding, forbidden host code points, international names
// to ASCII through UTS #46) and relative resolution. Paths and queries are kept as
// given (percent-encoded where the standard requires).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::string host;      // serialised host: "example.com", "127.0.0.1", "[::1]"; empty if none
  // Whether the URL has a host at all: true for "file:///a" and "foo:///a" (empty
  // host), false for "foo:/a" and "mailto:x" (no host).
  bool has_host = false;
  std::optional<std::uint16_t> port;  // absent when none or when it is the scheme's default
  std::string path;      // serialised path ("/" for special schemes with no path)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;  // http, https, ws, wss, ftp, file
  // The port given or the scheme's default (80/443/...); absent when neither exists.
  std::optional<std::uint16_t> port_or_default() const;
  // The whole URL in its serialised (href) form.
  std::string href() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" otherwise
  // (file URLs and non-special schemes have opaque origins).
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

// The host without the brackets of an IPv6 literal ("::1" for "[::1]").
std::string host_without_brackets(const Url& url);

// The 32-bit value of an IPv4 host in dotted form ("10.0.0.1"), or nothing.
std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view text);

// The 16 bytes of an IPv6 address written without brackets, by the standard's
// IPv6 parser (so "::ffff:1.2.3.4" and compressed forms are accepted), or nothing.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6_bytes(std::string_view text);

// The canonical text of an IPv6 address (lower-case hex, longest zero run as "::",
// no brackets).
std::string serialize_ipv6(const std::array<std::uint8_t, 16>& bytes);

// The "file://" address of an absolute path: every byte but the letters, digits, "-",
// ".", "_", "~" and "/" percent-encoded ("/home/me/My Notes" gives
// "file:///home/me/My%20Notes"), so the address never starts with "-" and no byte of
// the path reads as part of the address's syntax. Nothing for a path that is not
// absolute.
std::optional<std::string> file_url_from_path(const std::filesystem::path& path);

}  // namespace velmora::core
