// The error of the outbound endpoint policy and of every guarded request.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::network {

// How a request failed in transport, for callers that word their own messages
// ("... timed out", "could not connect"). None for errors that are not transport
// failures.
enum class TransportFailure {
  None,
  Timeout,    // the connect, total or per-chunk time-out passed
  Connect,    // no connection could be made (refused, unreachable, TLS handshake)
  Cancelled,  // the caller's stop token fired
  Request,    // the request was invalid and never sent (for example a bad header)
  Other,      // anything else while sending or reading
};

struct NetworkPolicyError {
  // The variants in their fixed order.
  enum class Kind {
    InvalidUrl,
    UnsupportedScheme,
    EmbeddedCredentials,
    InsecureRemote,
    ForbiddenAddress,
    Dns,
    Client,
    ResponseTooLarge,
    Response,
  };

  Kind kind = Kind::InvalidUrl;
  std::string detail;         // diagnostics only; never shown to the user
  std::uint64_t limit = 0;    // ResponseTooLarge only
  TransportFailure transport = TransportFailure::None;  // Response only

  static NetworkPolicyError invalid_url(std::string detail) { return {Kind::InvalidUrl, std::move(detail)}; }
  static NetworkPolicyError unsupported_scheme(std::string scheme) {
    return {Kind::UnsupportedScheme, std::move(scheme)};
  }
  static NetworkPolicyError embedded_credentials() { return {Kind::EmbeddedCredentials, {}}; }
  static NetworkPolicyError insecure_remote() { return {Kind::InsecureRemote, {}}; }
  static NetworkPolicyError forbidden_address(std::string detail) {
    return {Kind::ForbiddenAddress, std::move(detail)};
  }
  static NetworkPolicyError dns(std::string detail) { return {Kind::Dns, std::move(detail)}; }
  static NetworkPolicyError client(std::string detail) { return {Kind::Client, std::move(detail)}; }
  static NetworkPolicyError response_too_large(std::uint64_t limit) {
    return {Kind::ResponseTooLarge, {}, limit};
  }
  static NetworkPolicyError response(std::string detail,
                                     TransportFailure transport = TransportFailure::Other) {
    return {Kind::Response, std::move(detail), 0, transport};
  }

  bool operator==(const NetworkPolicyError&) const = default;
};

// The user-facing text of the error; it never includes the detail.
std::string network_error_message(const NetworkPolicyError& error);

// "Kind(detail)" for logs and test failures.
std::string describe(const NetworkPolicyError& error);

}  // namespace velmora::network
