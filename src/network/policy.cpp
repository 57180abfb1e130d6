/*
 * Decides whether a URL, and the addresses behind it, may be contacted. Text first passes through
 * parse_endpoint_url, on which the other checks of URL text build. Addresses are reduced to an
 * AddressClass, and IPv6 forms that carry an IPv4 address are judged by the IPv4 ranges.
 * classify_resolved_addresses then weighs the classes against the scheme, the host and
 * allow_private. validate_base_endpoint reaches the same decision for address literals but does no
 * lookup, so a domain name still needs the address check once it is resolved.
 */
#include "network/policy.h"

#include <algorithm>

#include "core/unicode.h"

namespace velmora::network {
namespace {

bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (network & mask);
}

constexpr std::uint32_t v4(int a, int b, int c, int d) {
  // The casts come before the shifts because an octet of 128 or more shifted left by 24 does not
  // fit a signed int.
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

// Reads four bytes in network order into a host-order number, the form the IPv4 ranges use. The
// index may be at most 12.
std::uint32_t v4_at(const std::array<std::uint8_t, 16>& a, std::size_t i) {
  return (std::uint32_t{a[i]} << 24) | (std::uint32_t{a[i + 1]} << 16) | (std::uint32_t{a[i + 2]} << 8) |
         std::uint32_t{a[i + 3]};
}

bool starts_with(const std::array<std::uint8_t, 16>& a, std::initializer_list<std::uint8_t> prefix) {
  return std::equal(prefix.begin(), prefix.end(), a.begin());
}

// The IPv4 address that an IPv6 address carries, for the forms that reach it: mapped
// (::ffff:0:0/96), translated (::ffff:0:0:0/96), NAT64 (64:ff9b::/96), 6to4 (2002::/16)
// and IPv4-compatible (::/96, except :: and ::1, which are IPv6's own).
std::optional<std::uint32_t> embedded_ipv4(const std::array<std::uint8_t, 16>& a) {
  if (starts_with(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF})) return v4_at(a, 12);
  if (starts_with(a, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0})) return v4_at(a, 12);
  if (starts_with(a, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) return v4_at(a, 12);
  if (starts_with(a, {0x20, 0x02})) return v4_at(a, 2);
  if (starts_with(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) {
    auto v4_value = v4_at(a, 12);
    if (v4_value > 1) return v4_value;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> port_of(const Url& url) {
  return url.port_or_default();
}

}  // namespace

std::expected<Url, NetworkPolicyError> parse_endpoint_url(std::string_view text) {
  auto parsed = core::parse_url(core::trim_unicode_white_space(text));
  if (!parsed) return std::unexpected(NetworkPolicyError::invalid_url(parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(NetworkPolicyError::unsupported_scheme(parsed->scheme));
  }
  if (!parsed->username.empty() || !parsed->password.empty()) {
    return std::unexpected(NetworkPolicyError::embedded_credentials());
  }
  if (parsed->host.empty()) return std::unexpected(NetworkPolicyError::invalid_url("missing host"));
  return std::move(*parsed);
}

bool is_explicit_loopback_host(std::string_view url_text) {
  auto url = parse_endpoint_url(url_text);
  if (!url) return false;
  switch (core::host_kind(*url)) {
    case core::HostKind::Domain: {
      // The parser lower-cases domains, so this is a case-insensitive match.
      return url->host == "localhost";
    }
    case core::HostKind::Ipv4:
      return (*core::parse_dotted_ipv4(url->host) >> 24) == 127;
    case core::HostKind::Ipv6:
      return core::host_without_brackets(*url) == "::1";
    default:
      return false;
  }
}

// The ranges do not overlap, so the order of the tests does not affect the result. A new range
// that overlaps one of them would make the order matter, since the first match wins.
AddressClass classify_ipv4_address(std::uint32_t a) {
  if (in_v4(a, v4(127, 0, 0, 0), 8)) return AddressClass::Loopback;
  if (in_v4(a, v4(0, 0, 0, 0), 8)) return AddressClass::Blocked;
  if (in_v4(a, v4(224, 0, 0, 0), 3)) return AddressClass::Blocked;
  if (in_v4(a, v4(169, 254, 0, 0), 16)) return AddressClass::Blocked;
  if (in_v4(a, v4(10, 0, 0, 0), 8)) return AddressClass::Private;
  if (in_v4(a, v4(100, 64, 0, 0), 10)) return AddressClass::Blocked;
  if (in_v4(a, v4(172, 16, 0, 0), 12)) return AddressClass::Private;
  if (in_v4(a, v4(192, 0, 0, 0), 24)) return AddressClass::Blocked;
  if (in_v4(a, v4(192, 0, 2, 0), 24)) return AddressClass::Blocked;
  if (in_v4(a, v4(192, 168, 0, 0), 16)) return AddressClass::Private;
  if (in_v4(a, v4(198, 18, 0, 0), 15)) return AddressClass::Blocked;
  if (in_v4(a, v4(198, 51, 100, 0), 24)) return AddressClass::Blocked;
  if (in_v4(a, v4(203, 0, 113, 0), 24)) return AddressClass::Blocked;
  return AddressClass::Public;
}

AddressClass classify_ipv6_address(const std::array<std::uint8_t, 16>& a) {
  if (auto v4_value = embedded_ipv4(a)) return classify_ipv4_address(*v4_value);
  static const std::array<std::uint8_t, 16> kLoopback = *core::parse_ipv6_bytes("::1");
  static const std::array<std::uint8_t, 16> kUnspecified{};
  static const std::array<std::uint8_t, 16> kMetadata = *core::parse_ipv6_bytes("fd00:ec2::254");
  static const std::array<std::uint8_t, 16> kResolver = *core::parse_ipv6_bytes("fd00:ec2::23");
  if (a == kLoopback) return AddressClass::Loopback;
  if (a == kUnspecified) return AddressClass::Blocked;
  if (a[0] == 0xFF) return AddressClass::Blocked;                          // ff00::/8
  // The mask keeps the top two bits of the second byte, so fe80 through febf match.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressClass::Blocked;  // fe80::/10
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) {
    return AddressClass::Blocked;  // 2001:db8::/32
  }
  // These two addresses lie inside fc00::/7, so they must be tested before it. As Private they
  // would be reachable whenever allow_private is set.
  if (a == kMetadata || a == kResolver) return AddressClass::Blocked;
  if ((a[0] & 0xFE) == 0xFC) return AddressClass::Private;  // fc00::/7
  return AddressClass::Public;
}

AddressClass classify_ip_address(const IpAddress& address) {
  return address.v6 ? classify_ipv6_address(address.bytes) : classify_ipv4_address(address.v4_value());
}

std::expected<void, NetworkPolicyError> classify_resolved_addresses(
    const Url& url, bool allow_private, std::span<const SocketAddress> addresses) {
  std::vector<AddressClass> classes;
  classes.reserve(addresses.size());
  for (const auto& a : addresses) classes.push_back(classify_ip_address(a.ip));
  auto any = [&](auto pred) { return std::any_of(classes.begin(), classes.end(), pred); };

  // Blocked is tested first and does not look at allow_private, so no setting admits such an
  // address. One blocked entry refuses the whole list.
  if (any([](AddressClass c) { return c == AddressClass::Blocked; })) {
    return std::unexpected(NetworkPolicyError::forbidden_address(
        to_list_text(std::vector<SocketAddress>(addresses.begin(), addresses.end()))));
  }
  if (is_explicit_loopback_host(url.href())) {
    if (any([](AddressClass c) { return c != AddressClass::Loopback; })) {
      return std::unexpected(
          NetworkPolicyError::forbidden_address("loopback hostname resolved outside loopback"));
    }
  } else if (any([](AddressClass c) { return c == AddressClass::Loopback; })) {
    return std::unexpected(NetworkPolicyError::forbidden_address("remote hostname resolved to loopback"));
  }
  if (!allow_private && any([](AddressClass c) { return c == AddressClass::Private; })) {
    return std::unexpected(
        NetworkPolicyError::forbidden_address("private address is not enabled for this endpoint"));
  }
  // Names other than explicit loopback hosts have already lost their loopback addresses above, so
  // with a non-empty list plain HTTP gets past this only for an explicit loopback host.
  if (url.scheme == "http" && any([](AddressClass c) { return c != AddressClass::Loopback; })) {
    return std::unexpected(NetworkPolicyError::insecure_remote());
  }
  return {};
}

std::expected<Url, NetworkPolicyError> validate_base_endpoint(std::string_view text,
                                                              bool allow_private) {
  auto url = parse_endpoint_url(text);
  if (!url) return url;
  if (url->query || url->fragment) {
    return std::unexpected(
        NetworkPolicyError::invalid_url("base endpoints cannot contain a query or fragment"));
  }
  auto port = port_of(*url);
  if (!port) return std::unexpected(NetworkPolicyError::invalid_url("missing port"));
  switch (core::host_kind(*url)) {
    case core::HostKind::Domain:
      // Without a lookup only the name can be judged, so plain HTTP is accepted for localhost
      // alone among domain names.
      if (url->scheme == "http" && !is_explicit_loopback_host(url->href())) {
        return std::unexpected(NetworkPolicyError::insecure_remote());
      }
      break;
    case core::HostKind::Ipv4:
    case core::HostKind::Ipv6: {
      auto ip = IpAddress::parse(core::host_without_brackets(*url));
      const SocketAddress address{*ip, *port};
      // The literal is passed as a one-element list, so it meets the same rules as a resolved
      // address.
      auto decision = classify_resolved_addresses(*url, allow_private, std::span(&address, 1));
      if (!decision) return std::unexpected(decision.error());
      break;
    }
    default:
      return std::unexpected(NetworkPolicyError::invalid_url("missing host"));
  }
  return url;
}

Url join_endpoint_path(const Url& base, std::string_view relative) {
  Url joined = base;
  joined.query.reset();
  joined.fragment.reset();
  // The view points into base, not joined, so it stays valid while joined.path is assigned. A base
  // path "/v1/" with "/models" gives "/v1/models"; a bare "/" shrinks to nothing and gives
  // "/models".
  std::string_view path = base.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  joined.path = std::string(path) + "/" + std::string(relative);
  return joined;
}

}  // namespace velmora::network
