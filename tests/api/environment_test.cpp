// Every test of this program runs with the clients' connect guard set to loopback only
// (nothing leaves the machine, whatever address a test names) and without proxies
// from the environment.
#include <gtest/gtest.h>

#include "support/loopback_only.h"

namespace {

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::LoopbackOnly);

}  // namespace
