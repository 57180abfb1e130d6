/*
 * Turns a policy error into text in two forms: a fixed sentence for the user, and a compact form
 * with the diagnostic detail for logs. Both choose by the error's kind, so a new kind needs an
 * entry in each.
 */
#include "network/policy_error.h"

#include <fmt/format.h>

namespace velmora::network {

std::string network_error_message(const NetworkPolicyError& error) {
  using Kind = NetworkPolicyError::Kind;
  switch (error.kind) {
    case Kind::InvalidUrl:
      return "The endpoint URL is invalid.";
    case Kind::UnsupportedScheme:
      return "Only HTTP and HTTPS endpoints are supported.";
    case Kind::EmbeddedCredentials:
      return "Endpoint URLs cannot contain embedded credentials.";
    case Kind::InsecureRemote:
      return "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints.";
    case Kind::ForbiddenAddress:
      return "The endpoint resolves to a blocked network address.";
    case Kind::Dns:
      return "The endpoint hostname could not be resolved safely.";
    case Kind::Client:
      return "The secure HTTP client could not be initialized.";
    case Kind::ResponseTooLarge:
      return fmt::format("The server response exceeded the {}-byte safety limit.", error.limit);
    case Kind::Response:
      return "The server response could not be read.";
  }
  // Reached only if kind holds a value outside the enumerators, since each case above returns.
  return "The server response could not be read.";
}

std::string describe(const NetworkPolicyError& error) {
  using Kind = NetworkPolicyError::Kind;
  // Indexed by the numeric value of Kind, so the names must stay in the enum's declaration order;
  // a kind inserted in the middle would shift the later names.
  static constexpr const char* kNames[] = {"InvalidUrl",  "UnsupportedScheme", "EmbeddedCredentials",
                                           "InsecureRemote", "ForbiddenAddress", "Dns",
                                           "Client",      "ResponseTooLarge",  "Response"};
  std::string name = kNames[static_cast<int>(error.kind)];
  // This kind carries a number in limit rather than a detail, so it is tested before the
  // empty-detail case. A limit of 1024 gives "ResponseTooLarge(1024)".
  if (error.kind == Kind::ResponseTooLarge) return fmt::format("{}({})", name, error.limit);
  if (error.detail.empty()) return name;
  return fmt::format("{}({})", name, error.detail);
}

}  // namespace velmora::network
