// For a test program whose every test must stay on this machine: the clients' connect
// guard set to loopback only (nothing leaves the machine, whatever address a test
// names) and no proxies from the environment, so the shared client connects directly.
// A program takes it with one line at namespace scope:
//
//   [[maybe_unused]] const auto* const kEnvironment =
//       ::testing::AddGlobalTestEnvironment(new velmora::testing::LoopbackOnly);
#pragma once

#include <gtest/gtest.h>

namespace velmora::testing {

class LoopbackOnly : public ::testing::Environment {
 public:
  void SetUp() override;
};

}  // namespace velmora::testing
