// An X server of the test process's own, for tests whose windows must not meet other
// tests' windows (dialogs popping up, a pointer moved by XTest).
#pragma once

#include <string>

namespace velmora::testing {

// Starts Xvfb (1280x800, no window manager: windows stay where they are put) and
// returns its display name (":N"), or "" when it did not start; later calls give the
// same server. It lives as long as the process, like the toolkit that uses it.
std::string own_display();

}  // namespace velmora::testing
