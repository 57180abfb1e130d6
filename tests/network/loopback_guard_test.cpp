// Every test of this program runs with the clients' connect guard set to loopback
// only, so no policy fault can send a packet off this machine; proxies from the
// environment are cleared so the shared client connects directly.
#include "network/http_client.h"
#include "support/fake_http_server.h"
#include "support/loopback_only.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora::network;
using velmora::testing::FakeHttpServer;

namespace {

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::LoopbackOnly);

TEST(ConnectGuard, LoopbackGuardAllowsOnlyLoopback) {
  auto guard = loopback_only_guard();
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},  {"127.0.0.2", true}, {"127.255.255.254", true}, {"::1", true},
      {"10.0.0.1", false},  {"8.8.8.8", false},  {"::ffff:127.0.0.1", false}, {"::", false},
      {"0.0.0.0", false},   {"fe80::1", false},
  };
  for (const auto& [ip, allowed] : cases) {
    EXPECT_EQ(guard(SocketAddress{*IpAddress::parse(ip), 80}), allowed) << ip;
  }
}

TEST(ConnectGuard, RefusesTheSocketBeforeAnyPacket) {
  FakeHttpServer target("127.0.0.2");
  int hits = 0;
  target.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  target.start();
  // A stricter guard for this test: 127.0.0.2 now counts as "elsewhere".
  set_connect_guard([](const SocketAddress& a) { return a.to_string().starts_with("127.0.0.1:"); });
  auto client = HttpClient::build({});
  auto response = client->get(*velmora::core::parse_url(target.base_url() + "/")).send();
  set_connect_guard(loopback_only_guard());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().transport, TransportFailure::Connect);
  EXPECT_NE(response.error().detail.find("refused by the connect guard"), std::string::npos)
      << response.error().detail;
  EXPECT_EQ(hits, 0);
}

}  // namespace
