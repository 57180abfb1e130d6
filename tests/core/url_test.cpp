#include "core/url.h"

#include <gtest/gtest.h>

using namespace velmora::core;

namespace {

struct HrefCase {
  const char* input;
  const char* href;  // nullptr: the parse must fail
};

TEST(Url, ParsesAbsoluteUrlsLikeTheStandard) {
  const HrefCase cases[] = {
      // Scheme and host lower-cased, default port dropped, empty path becomes "/".
      {"HTTPS://EXAMPLE.COM:443", "https://example.com/"},
      {"http://example.com:80/a", "http://example.com/a"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http://example.com:00080/", "http://example.com/"},
      {"  \t http://example.com/ \n", "http://example.com/"},
      {"ht\ntp://exa\tmple.com/p\ra", "http://example.com/pa"},
      // IPv4 in every form the standard knows.
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.1/", "http://127.0.0.1/"},
      {"http://0x7F000001/", "http://127.0.0.1/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://1.2.3.4.5/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://1.2.3.256/", nullptr},
      {"http://1.2.65536/", nullptr},
      {"http://1.2.65535/", "http://1.2.255.255/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", nullptr},
      {"http://09.1.1.1/", nullptr},
      {"http://1..2/", nullptr},
      {"http://foo.09/", nullptr},
      {"http://foo.0x1/", nullptr},
      {"http://1.2.3.4x/", "http://1.2.3.4x/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      {"http://%30x7f.1/", "http://127.0.0.1/"},
      // IPv6 canonical serialisation.
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[0:1:0:0:0:0:0:0]/", "http://[0:1::]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[fe80::1%25eth0]/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[::1.2.3]/", nullptr},
      {"http://[::01.2.3.4]/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[::1]x/", nullptr},
      {"http://[g::1]/", nullptr},
      // Forbidden host and domain code points; percent-decoding of domains.
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://a<b/", nullptr},
      {"http://a b/", nullptr},
      {"http://a%20b/", nullptr},
      {"http://a%25b/", nullptr},
      {"http://a^b/", nullptr},
      {"http://a|b/", nullptr},
      {"http://a%00b/", nullptr},
      {"http://%zz/", nullptr},
      {"http://a%2Fb/", nullptr},
      {"http:///", nullptr},
      {"http://user@/", nullptr},
      {"http://:80/", nullptr},
      {"http://example.com:65536/", nullptr},
      {"http://example.com:8a/", nullptr},
      // Backslash counts as slash in special schemes only.
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"https:/\\evil.com/", "https://evil.com/"},
      {"http:example.com/x", "http://example.com/x"},
      {"foo:\\\\x\\y", "foo:\\\\x\\y"},
      // User info, including tricks that hide the real host.
      {"http://user:pass@example.com/", "http://user:pass@example.com/"},
      {"http://a@b@example.com/", "http://a%40b@example.com/"},
      {"http://example.com\\@evil.com/", "http://example.com/@evil.com/"},
      {"http://127.0.0.1:80@evil.com/", "http://127.0.0.1:80@evil.com/"},
      {"http://user:@example.com/", "http://user@example.com/"},
      {"http://:pw@example.com/", "http://:pw@example.com/"},
      // International names through UTS #46.
      {"http://bücher.de/", "http://xn--bcher-kva.de/"},
      {"http://BÜCHER.de/", "http://xn--bcher-kva.de/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},
      {"http://example\xE3\x80\x82" "com/", "http://example.com/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},
      {"http://xn--bcher-kva.de/", "http://xn--bcher-kva.de/"},
      {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
      {"http://xn--a.com/", nullptr},
      {"http://xn--/", nullptr},
      {"http://a\xEF\xBF\xBD" "b/", nullptr},
      {"http://-leading.com/", "http://-leading.com/"},
      {"http://localhost./", "http://localhost./"},
      {"http://LOCALHOST/", "http://localhost/"},
      // Paths, dot segments, queries and fragments.
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e%2E/c", "http://h/c"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
      {"http://h/?'", "http://h/?%27"},
      {"foo://h/?'", "foo://h/?'"},
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {"http://h?", "http://h/?"},
      {"http://h#", "http://h/#"},
      // Non-special schemes keep opaque hosts and paths.
      {"mailto:User@Example.com", "mailto:User@Example.com"},
      {"foo://Host:99/p", "foo://Host:99/p"},
      {"foo://[::1]/", "foo://[::1]/"},
      {"foo://a<b/", nullptr},
      {"foo:/a", "foo:/a"},
      {"foo://", "foo://"},
      {"velmora://localhost/index.html", "velmora://localhost/index.html"},
      {"file:///home/u/a.txt", "file:///home/u/a.txt"},
      {"file://localhost/x", "file:///x"},
      {"file:c:\\x", "file:///c:/x"},
      // Relative references need a base.
      {"/path", nullptr},
      {"", nullptr},
      {"1http://x/", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.input << " gave " << parsed->href();
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error();
      EXPECT_EQ(parsed->href(), c.href) << c.input;
    }
  }
}

TEST(Url, ErrorTextsNameTheFailure) {
  const std::pair<const char*, const char*> cases[] = {
      {"/relative", "relative URL without a base"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://[::1::]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://h:99999/", "invalid port number"},
      {"http:///", "empty host"},
      {"http://xn--a.com/", "invalid international domain name"},
  };
  for (const auto& [input, error] : cases) {
    auto parsed = parse_url(input);
    ASSERT_FALSE(parsed.has_value()) << input;
    EXPECT_EQ(parsed.error(), error) << input;
  }
}

TEST(Url, ExposesComponents) {
  auto u = parse_url("HTTPS://user:pw@Example.COM:8443/a/b?q=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "user");
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_TRUE(u->has_host);
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_EQ(u->origin(), "https://example.com:8443");

  auto d = parse_url("http://h/");
  EXPECT_EQ(d->port, std::nullopt);
  EXPECT_EQ(d->port_or_default(), 80);
  EXPECT_EQ(d->query, std::nullopt);
  EXPECT_EQ(parse_url("foo://h/")->port_or_default(), std::nullopt);
  EXPECT_EQ(parse_url("foo://h/")->origin(), "null");
  EXPECT_EQ(parse_url("http://h/?")->query, "");
}

TEST(Url, ClassifiesHosts) {
  const std::pair<const char*, HostKind> cases[] = {
      {"http://example.com/", HostKind::Domain},
      {"http://a.b1/", HostKind::Domain},
      {"http://0x7f.1/", HostKind::Ipv4},
      {"http://[::1]/", HostKind::Ipv6},
      {"foo://1.2.3.4/", HostKind::Opaque},
      {"mailto:x@y", HostKind::None},
      {"file:///x", HostKind::None},
  };
  for (const auto& [input, kind] : cases) {
    auto parsed = parse_url(input);
    ASSERT_TRUE(parsed.has_value()) << input;
    EXPECT_EQ(host_kind(*parsed), kind) << input;
  }
  EXPECT_EQ(host_without_brackets(*parse_url("http://[::1]:9/")), "::1");
}

TEST(Url, ResolvesReferencesAgainstABase) {
  auto base = parse_url("https://example.com/dir/file?q#f");
  ASSERT_TRUE(base.has_value());
  const HrefCase cases[] = {
      {"other", "https://example.com/dir/other"},
      {"./other", "https://example.com/dir/other"},
      {"../up", "https://example.com/up"},
      {"../../../up", "https://example.com/up"},
      {"/abs", "https://example.com/abs"},
      {"//cdn.example.net/x", "https://cdn.example.net/x"},
      {"\\\\cdn.example.net\\x", "https://cdn.example.net/x"},
      {"?other", "https://example.com/dir/file?other"},
      {"#g", "https://example.com/dir/file?q#g"},
      {"", "https://example.com/dir/file?q"},
      {"http://127.0.0.1:8/x", "http://127.0.0.1:8/x"},
      {"https:rel", "https://example.com/dir/rel"},
      {"http:rel", "http://rel/"},
      {"//169.254.169.254/latest", "https://169.254.169.254/latest"},
      {"//[::1", nullptr},
      {"//a b/", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_url(c.input, *base);
    if (c.href == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.input;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error();
      EXPECT_EQ(parsed->href(), c.href) << c.input;
    }
  }
  auto opaque = parse_url("mailto:x");
  EXPECT_FALSE(parse_url("y", *opaque).has_value());
  EXPECT_EQ(parse_url("#z", *opaque)->href(), "mailto:x#z");
  auto nonspecial = parse_url("foo:/a/b");
  EXPECT_EQ(parse_url("c", *nonspecial)->href(), "foo:/a/c");
  EXPECT_EQ(parse_url("//h/x", *nonspecial)->href(), "foo://h/x");
}

TEST(Url, ParsesAndSerialisesAddressLiterals) {
  EXPECT_EQ(parse_dotted_ipv4("10.0.0.1"), 0x0A000001u);
  EXPECT_EQ(parse_dotted_ipv4("010.0.0.1"), std::nullopt);
  EXPECT_EQ(parse_dotted_ipv4("10.0.0"), std::nullopt);
  EXPECT_EQ(parse_dotted_ipv4("10.0.0.1."), std::nullopt);
  auto v6 = parse_ipv6_bytes("::ffff:10.0.0.1");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ((*v6)[10], 0xFF);
  EXPECT_EQ((*v6)[12], 10);
  EXPECT_EQ(serialize_ipv6(*v6), "::ffff:a00:1");
  EXPECT_EQ(parse_ipv6_bytes("fe80::1%eth0"), std::nullopt);
  EXPECT_EQ(serialize_ipv6(*parse_ipv6_bytes("2001:DB8:0:0:1:0:0:1")), "2001:db8::1:0:0:1");
}

}  // namespace
