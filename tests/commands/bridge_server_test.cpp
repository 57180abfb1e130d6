// The bridge server's own life: starting and stopping, also in quick succession.
#include "hosts/bridge/bridge_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

namespace velmora::platform::bridge {
namespace {

using namespace std::chrono_literals;

// A stop that comes right after the start (a termination signal at once) must not wait
// for a connection that never comes.
TEST(BridgeServer, StopRightAfterStartEndsPromptly) {
  for (int i = 0; i < 50; ++i) {
    auto server = std::make_shared<BridgeServer>(BridgeServer::Options{.token = "t", .port = 0, .pages = {}},
                                                 std::make_shared<BridgeEventHub>());
    ASSERT_TRUE(server->bind());
    server->start([](commands::CommandRequest) {});
    auto stopped = std::async(std::launch::async, [server] { server->stop(); });
    if (stopped.wait_for(20s) != std::future_status::ready) {
      // The stop hangs for good: nothing can end this process in an orderly way.
      std::fprintf(stderr, "BridgeServer::stop did not return (round %d)\n", i);
      std::_Exit(1);
    }
  }
}

}  // namespace
}  // namespace velmora::platform::bridge
