// The outbound endpoint policy: which URLs and which resolved addresses the program
// may contact. Pure functions; safe from any thread.
#pragma once

#include "core/url.h"
#include "network/policy_error.h"
#include "network/socket_address.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::network {

using core::Url;

enum class AddressClass { Loopback, Private, Blocked, Public };

// Trims Unicode white space, parses the URL and applies the scheme (http/https only),
// credential and host rules.
std::expected<Url, NetworkPolicyError> parse_endpoint_url(std::string_view text);

// Whether the URL names this machine explicitly: the name "localhost" (no trailing
// dot), an IPv4 address 127.x.x.x or the IPv6 address ::1. False when it does not
// parse as an endpoint URL.
bool is_explicit_loopback_host(std::string_view url_text);

AddressClass classify_ipv4_address(std::uint32_t address);
AddressClass classify_ipv6_address(const std::array<std::uint8_t, 16>& address);
AddressClass classify_ip_address(const IpAddress& address);

// The decision for a URL and the addresses its host resolved to (a non-empty list).
// The worst address decides: any blocked address refuses the host, a loopback
// address refuses a name that is not an explicit loopback host (and the reverse), a
// private address needs `allow_private`, and plain HTTP needs every address to be
// a loopback address.
std::expected<void, NetworkPolicyError> classify_resolved_addresses(
    const Url& url, bool allow_private, std::span<const SocketAddress> addresses);

// Checks a configured base endpoint without resolving any name: endpoint rules, no
// query or fragment, a port, and for address literals the address rules above.
// The result is the normalised URL.
std::expected<Url, NetworkPolicyError> validate_base_endpoint(std::string_view text,
                                                              bool allow_private);

// The base with its query and fragment removed and its path set to the base path
// without trailing "/", one "/", and `relative` without leading "/".
Url join_endpoint_path(const Url& base, std::string_view relative);

}  // namespace velmora::network
