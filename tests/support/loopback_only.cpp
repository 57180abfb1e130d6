/*
 * Clears the proxy variables in both spellings and installs the connect guard before the first
 * test runs.
 */
#include "support/loopback_only.h"

#include <cstdlib>

#include "network/http_client.h"

namespace velmora::testing {

void LoopbackOnly::SetUp() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  network::set_connect_guard(network::loopback_only_guard());
}

}  // namespace velmora::testing
