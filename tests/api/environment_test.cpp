// Every test of this program runs with the clients' connect guard set to loopback only
// (nothing leaves the machine, whatever address a test names) and without proxies
// from the environment.
#include "network/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class LoopbackOnly : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    velmora::network::set_connect_guard(velmora::network::loopback_only_guard());
  }
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoopbackOnly);

}  // namespace
