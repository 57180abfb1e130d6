#include "network/policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace velmora::network;
using Kind = NetworkPolicyError::Kind;

namespace {

SocketAddress sa(const char* ip, std::uint16_t port) { return SocketAddress{*IpAddress::parse(ip), port}; }

Url url(const char* text) {
  auto parsed = parse_endpoint_url(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

TEST(EndpointUrl, AppliesSchemeCredentialAndHostRulesInOrder) {
  struct Case {
    const char* input;
    std::optional<Kind> error;
    const char* href_or_detail;
  };
  const Case cases[] = {
      {"  \n http://localhost:11434 \t", std::nullopt, "http://localhost:11434/"},
      {"\xE2\x80\x83https://example.com/\xC2\xA0", std::nullopt, "https://example.com/"},
      {"HTTPS://API.EXAMPLE.COM/v1", std::nullopt, "https://api.example.com/v1"},
      {"https://example.com:443/", std::nullopt, "https://example.com/"},
      {"ftp://example.com/", Kind::UnsupportedScheme, "ftp"},
      {"wss://example.com/", Kind::UnsupportedScheme, "wss"},
      {"file:///etc/passwd", Kind::UnsupportedScheme, "file"},
      {"mailto:a@b", Kind::UnsupportedScheme, "mailto"},
      {"https://user@example.com/", Kind::EmbeddedCredentials, ""},
      {"https://user:pw@example.com/", Kind::EmbeddedCredentials, ""},
      {"https://:pw@example.com/", Kind::EmbeddedCredentials, ""},
      {"https://@example.com/", std::nullopt, "https://example.com/"},
      {"not a url", Kind::InvalidUrl, "relative URL without a base"},
      {"", Kind::InvalidUrl, "relative URL without a base"},
      {"http://[::1/", Kind::InvalidUrl, "invalid IPv6 address"},
      {"https://exa mple.com/", Kind::InvalidUrl, "invalid domain character"},
      {"https://example.com:99999/", Kind::InvalidUrl, "invalid port number"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_endpoint_url(c.input);
    if (!c.error) {
      ASSERT_TRUE(parsed.has_value()) << c.input << ": " << describe(parsed.error());
      EXPECT_EQ(parsed->href(), c.href_or_detail) << c.input;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.input;
      EXPECT_EQ(parsed.error().kind, *c.error) << c.input << ": " << describe(parsed.error());
      EXPECT_EQ(parsed.error().detail, c.href_or_detail) << c.input;
    }
  }
}

TEST(EndpointUrl, RecognisesOnlyExplicitLoopbackHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:11434", true},
      {"http://LocalHost/", true},
      {"http://LOCALHOST./", false},
      {"http://localhost./", false},
      {"http://127.0.0.1/", true},
      {"http://127.255.255.254:9/", true},
      {"http://2130706433/", true},
      {"http://0x7f.1/", true},
      {"http://0177.0.0.1/", true},
      {"http://[::1]:8080/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://localhost.localdomain/", false},
      {"http://sub.localhost/", false},
      {"http://128.0.0.1/", false},
      {"http://user@localhost/", false},
      {"ftp://localhost/", false},
      {"garbage", false},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(is_explicit_loopback_host(input), expected) << input;
  }
}

TEST(AddressClasses, FollowTheRangeTables) {
  const std::pair<const char*, AddressClass> cases[] = {
      {"127.0.0.1", AddressClass::Loopback},
      {"127.255.255.255", AddressClass::Loopback},
      {"0.0.0.0", AddressClass::Blocked},
      {"0.255.255.255", AddressClass::Blocked},
      {"224.0.0.1", AddressClass::Blocked},
      {"239.255.255.250", AddressClass::Blocked},
      {"240.0.0.1", AddressClass::Blocked},
      {"255.255.255.255", AddressClass::Blocked},
      {"169.254.169.254", AddressClass::Blocked},
      {"169.254.0.0", AddressClass::Blocked},
      {"169.255.0.1", AddressClass::Public},
      {"10.0.0.5", AddressClass::Private},
      {"10.255.255.255", AddressClass::Private},
      {"100.64.0.1", AddressClass::Blocked},
      {"100.127.255.255", AddressClass::Blocked},
      {"100.63.255.255", AddressClass::Public},
      {"100.128.0.1", AddressClass::Public},
      {"172.16.0.1", AddressClass::Private},
      {"172.31.255.255", AddressClass::Private},
      {"172.15.255.255", AddressClass::Public},
      {"172.32.0.1", AddressClass::Public},
      {"192.0.0.1", AddressClass::Blocked},
      {"192.0.2.1", AddressClass::Blocked},
      {"192.0.3.1", AddressClass::Public},
      {"192.168.1.1", AddressClass::Private},
      {"192.169.0.1", AddressClass::Public},
      {"198.18.0.1", AddressClass::Blocked},
      {"198.19.255.255", AddressClass::Blocked},
      {"198.20.0.1", AddressClass::Public},
      {"198.51.100.7", AddressClass::Blocked},
      {"203.0.113.9", AddressClass::Blocked},
      {"203.0.114.1", AddressClass::Public},
      {"8.8.8.8", AddressClass::Public},
      {"223.255.255.255", AddressClass::Public},
      // IPv6, in rule order.
      {"::ffff:10.0.0.1", AddressClass::Private},
      {"::ffff:127.0.0.1", AddressClass::Loopback},
      {"::ffff:169.254.169.254", AddressClass::Blocked},
      {"::ffff:8.8.8.8", AddressClass::Public},
      {"::1", AddressClass::Loopback},
      {"::", AddressClass::Blocked},
      {"ff02::1", AddressClass::Blocked},
      {"ff00::", AddressClass::Blocked},
      {"fe80::1", AddressClass::Blocked},
      {"febf:ffff::1", AddressClass::Blocked},
      {"fec0::1", AddressClass::Public},
      {"2001:db8::1", AddressClass::Blocked},
      {"2001:db9::1", AddressClass::Public},
      {"fd00:ec2::254", AddressClass::Blocked},
      {"fd00:ec2::23", AddressClass::Blocked},
      {"fd00:ec2::22", AddressClass::Private},
      {"fd12::1", AddressClass::Private},
      {"fc00::1", AddressClass::Private},
      {"fe00::1", AddressClass::Public},
      // IPv6 forms that carry an IPv4 address take its class: translated, NAT64, 6to4,
      // compatible.
      {"::ffff:0:a9fe:a9fe", AddressClass::Blocked},
      {"::ffff:0:169.254.169.254", AddressClass::Blocked},
      {"::ffff:0:10.0.0.1", AddressClass::Private},
      {"::ffff:0:127.0.0.1", AddressClass::Loopback},
      {"::ffff:0:8.8.8.8", AddressClass::Public},
      {"::ffff:1:a9fe:a9fe", AddressClass::Public},  // neither mapped nor translated
      {"64:ff9b::a9fe:a9fe", AddressClass::Blocked},
      {"64:ff9b::10.0.0.1", AddressClass::Private},
      {"64:ff9b::127.0.0.1", AddressClass::Loopback},
      {"64:ff9b::8.8.8.8", AddressClass::Public},
      {"64:ff9b:1::a9fe:a9fe", AddressClass::Public},  // the local-use NAT64 prefix is not the well-known one
      {"2002:a9fe:a9fe::", AddressClass::Blocked},
      {"2002:a9fe:a9fe:1:2:3:4:5", AddressClass::Blocked},
      {"2002:c0a8:0101::1", AddressClass::Private},
      {"2002:7f00:1::", AddressClass::Loopback},
      {"2002:0808:0808::1", AddressClass::Public},
      {"2003::a9fe:a9fe", AddressClass::Public},
      {"::169.254.169.254", AddressClass::Blocked},
      {"::127.0.0.1", AddressClass::Loopback},
      {"::10.0.0.1", AddressClass::Private},
      {"::8.8.8.8", AddressClass::Public},
      {"::2", AddressClass::Blocked},  // 0.0.0.2
      {"::1:0:0:0", AddressClass::Public},
      {"2606:4700::1111", AddressClass::Public},
  };
  for (const auto& [text, expected] : cases) {
    auto ip = IpAddress::parse(text);
    ASSERT_TRUE(ip.has_value()) << text;
    EXPECT_EQ(classify_ip_address(*ip), expected) << text;
  }
}

TEST(ResolvedAddresses, TheWorstAddressDecides) {
  struct Case {
    const char* url;
    bool allow_private;
    std::vector<SocketAddress> addresses;
    std::optional<Kind> error;
    const char* detail;
  };
  const Case cases[] = {
      {"https://example.com/", false, {sa("8.8.8.8", 443)}, std::nullopt, ""},
      {"https://example.com/", false, {sa("8.8.8.8", 443), sa("169.254.169.254", 443)},
       Kind::ForbiddenAddress, "[8.8.8.8:443, 169.254.169.254:443]"},
      {"https://example.com/", true, {sa("fe80::1", 443)}, Kind::ForbiddenAddress, "[[fe80::1]:443]"},
      // A remote name that resolves to loopback, even partly.
      {"https://example.com/", true, {sa("8.8.8.8", 443), sa("127.0.0.1", 443)},
       Kind::ForbiddenAddress, "remote hostname resolved to loopback"},
      {"https://example.com/", true, {sa("::ffff:127.0.0.1", 443)}, Kind::ForbiddenAddress,
       "remote hostname resolved to loopback"},
      {"http://[::ffff:127.0.0.1]/", true, {sa("::ffff:127.0.0.1", 80)}, Kind::ForbiddenAddress,
       "remote hostname resolved to loopback"},
      // The loopback name must stay on loopback.
      {"http://localhost:11434/", true, {sa("127.0.0.1", 11434), sa("::1", 11434)}, std::nullopt, ""},
      {"http://localhost:11434/", true, {sa("127.0.0.1", 11434), sa("10.0.0.1", 11434)},
       Kind::ForbiddenAddress, "loopback hostname resolved outside loopback"},
      // Public plus private: refused unless private addresses are allowed.
      {"https://mixed.example/", false, {sa("8.8.8.8", 443), sa("10.0.0.1", 443)},
       Kind::ForbiddenAddress, "private address is not enabled for this endpoint"},
      {"https://mixed.example/", true, {sa("8.8.8.8", 443), sa("10.0.0.1", 443)}, std::nullopt, ""},
      // Plain HTTP only when every address is loopback.
      {"http://nas.example/", true, {sa("192.168.1.10", 80)}, Kind::InsecureRemote, ""},
      {"http://example.com/", false, {sa("8.8.8.8", 80)}, Kind::InsecureRemote, ""},
      {"http://127.0.0.1:5167/", false, {sa("127.0.0.1", 5167)}, std::nullopt, ""},
      {"http://[::1]:5167/", false, {sa("::1", 5167)}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto decision = classify_resolved_addresses(url(c.url), c.allow_private, c.addresses);
    if (!c.error) {
      EXPECT_TRUE(decision.has_value()) << c.url << ": " << describe(decision.error());
    } else {
      ASSERT_FALSE(decision.has_value()) << c.url << " " << to_list_text(c.addresses);
      EXPECT_EQ(decision.error().kind, *c.error) << c.url;
      EXPECT_EQ(decision.error().detail, c.detail) << c.url;
    }
  }
}

TEST(BaseEndpoint, JudgesLiteralsAndNamesWithoutResolving) {
  struct Case {
    const char* input;
    std::optional<Kind> error_without_private;  // nullopt: accepted
    std::optional<Kind> error_with_private;
  };
  const std::optional<Kind> ok;
  const Case cases[] = {
      {"http://localhost:11434", ok, ok},
      {"http://LOCALHOST:11434/", ok, ok},
      {"http://127.0.0.1:11434", ok, ok},
      {"http://[::1]:11434", ok, ok},
      {"http://192.168.1.10:11434", Kind::ForbiddenAddress, Kind::InsecureRemote},
      {"https://192.168.1.10:11434", Kind::ForbiddenAddress, ok},
      {"https://[fd12::1]/", Kind::ForbiddenAddress, ok},
      {"https://10.0.0.5/", Kind::ForbiddenAddress, ok},
      {"https://8.8.8.8/", ok, ok},
      // Names: plain HTTP only for "localhost"; nothing is resolved here.
      {"http://ollama.internal:11434", Kind::InsecureRemote, Kind::InsecureRemote},
      {"http://localhost.:11434", Kind::InsecureRemote, Kind::InsecureRemote},
      {"http://localhost.localdomain/", Kind::InsecureRemote, Kind::InsecureRemote},
      {"https://ollama.internal:11434", ok, ok},
      {"https://does-not-exist.invalid/", ok, ok},
      // Every refused range, whatever allow_private says; IPv4 in every spelling.
      {"https://169.254.169.254/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://2852039166/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://0xa9.0xfe.0xa9.0xfe/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://0251.0376.0251.0376/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://169.254.43518/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://169.254.169.254./", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://0.0.0.0/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://0/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://100.64.0.1/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://198.18.0.1/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://255.255.255.255/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[fe80::1]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[ff02::1]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[2001:db8::1]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[fd00:ec2::254]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[fd00:ec2::23]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[::ffff:169.254.169.254]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[::ffff:10.0.0.1]/", Kind::ForbiddenAddress, ok},
      {"https://[::ffff:127.0.0.1]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[::ffff:0:a9fe:a9fe]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[::ffff:0:10.0.0.1]/", Kind::ForbiddenAddress, ok},
      {"https://[64:ff9b::a9fe:a9fe]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[64:ff9b::169.254.169.254]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[2002:a9fe:a9fe::1]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[::169.254.169.254]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://[64:ff9b::10.0.0.1]/", Kind::ForbiddenAddress, ok},
      {"https://[64:ff9b::8.8.8.8]/", ok, ok},
      {"https://[::]/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"http://0x7f.1:11434/", ok, ok},
      {"http://127.1/", ok, ok},
      {"http://017700000001/", ok, ok},
      // Percent-encoded and international spellings of a literal are still literals.
      {"https://%31%36%39.254.169.254/", Kind::ForbiddenAddress, Kind::ForbiddenAddress},
      {"https://\xEF\xBC\x91\xEF\xBC\x96\xEF\xBC\x99.254.169.254/", Kind::ForbiddenAddress,
       Kind::ForbiddenAddress},
      {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F"
       "\xEF\xBD\x93\xEF\xBD\x94:11434/",
       ok, ok},
      {"https://b\xC3\xBC" "cher.example/", ok, ok},
      {"http://b\xC3\xBC" "cher.example/", Kind::InsecureRemote, Kind::InsecureRemote},
      // User-info tricks never slip a host past the checks.
      {"https://127.0.0.1@169.254.169.254/", Kind::EmbeddedCredentials, Kind::EmbeddedCredentials},
      {"http://localhost:11434@evil.example/", Kind::EmbeddedCredentials, Kind::EmbeddedCredentials},
      {"http://localhost\\@evil.example/", ok, ok},
      // Query, fragment, even bare.
      {"https://example.com/?x=1", Kind::InvalidUrl, Kind::InvalidUrl},
      {"https://example.com/#top", Kind::InvalidUrl, Kind::InvalidUrl},
      {"https://example.com/?", Kind::InvalidUrl, Kind::InvalidUrl},
      {"https://example.com/#", Kind::InvalidUrl, Kind::InvalidUrl},
      {"ws://localhost/", Kind::UnsupportedScheme, Kind::UnsupportedScheme},
  };
  for (const auto& c : cases) {
    for (bool allow_private : {false, true}) {
      const auto& expected = allow_private ? c.error_with_private : c.error_without_private;
      auto result = validate_base_endpoint(c.input, allow_private);
      if (!expected) {
        EXPECT_TRUE(result.has_value())
            << c.input << " allow_private=" << allow_private << ": " << describe(result.error());
      } else {
        ASSERT_FALSE(result.has_value()) << c.input << " allow_private=" << allow_private;
        EXPECT_EQ(result.error().kind, *expected)
            << c.input << " allow_private=" << allow_private << ": " << describe(result.error());
      }
    }
  }
}

TEST(BaseEndpoint, GivesTheNormalisedUrlAndDetails) {
  auto local = validate_base_endpoint(" HTTP://LocalHost:11434 ", false);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->href(), "http://localhost:11434/");
  EXPECT_EQ(validate_base_endpoint("https://example.com:443", false)->href(), "https://example.com/");
  EXPECT_EQ(validate_base_endpoint("https://example.com/?", false).error().detail,
            "base endpoints cannot contain a query or fragment");
  EXPECT_EQ(validate_base_endpoint("https://169.254.169.254/", true).error().detail,
            "[169.254.169.254:443]");
  EXPECT_EQ(validate_base_endpoint("http://[::1]:5167", false)->href(), "http://[::1]:5167/");
}

TEST(JoinEndpointPath, JoinsWithExactlyOneSlashAndDropsQueryAndFragment) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://localhost:11434", "api/tags", "http://localhost:11434/api/tags"},
      {"http://localhost:11434/", "/api/tags", "http://localhost:11434/api/tags"},
      {"https://h/api/", "/chat/completions", "https://h/api/chat/completions"},
      {"https://h/a//", "//b/c", "https://h/a/b/c"},
      {"https://h/v1?key=1#frag", "models", "https://h/v1/models"},
  };
  for (const auto& [base, rel, expected] : cases) {
    auto b = velmora::core::parse_url(base);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(join_endpoint_path(*b, rel).href(), expected) << base << " + " << rel;
  }
}

TEST(NetworkErrorMessage, NeverShowsTheDetail) {
  const std::pair<NetworkPolicyError, const char*> cases[] = {
      {NetworkPolicyError::invalid_url("secret-detail"), "The endpoint URL is invalid."},
      {NetworkPolicyError::unsupported_scheme("ftp"), "Only HTTP and HTTPS endpoints are supported."},
      {NetworkPolicyError::embedded_credentials(), "Endpoint URLs cannot contain embedded credentials."},
      {NetworkPolicyError::insecure_remote(),
       "Remote endpoints must use HTTPS; HTTP is allowed only for explicit loopback endpoints."},
      {NetworkPolicyError::forbidden_address("[10.0.0.1:80]"),
       "The endpoint resolves to a blocked network address."},
      {NetworkPolicyError::dns("no addresses returned"),
       "The endpoint hostname could not be resolved safely."},
      {NetworkPolicyError::client("bad CA"), "The secure HTTP client could not be initialized."},
      {NetworkPolicyError::response_too_large(262144),
       "The server response exceeded the 262144-byte safety limit."},
      {NetworkPolicyError::response("connection reset"), "The server response could not be read."},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(network_error_message(error), message);
}

}  // namespace
