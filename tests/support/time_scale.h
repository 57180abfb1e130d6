// How long the test helpers wait for another process. A build that runs several times
// slower than the ordinary one (the sanitizer builds) sets VELMORA_TEST_TIME_SCALE to
// a whole number, and every wait in the helpers below is stretched by it. Only the
// limits grow: a wait still ends as soon as what it waits for has happened.
#pragma once

#include <chrono>

namespace velmora::testing {

// `timeout` times VELMORA_TEST_TIME_SCALE (1 when unset or not a whole number above 0).
std::chrono::milliseconds scaled(std::chrono::milliseconds timeout);

}  // namespace velmora::testing
