// An X server of the test process's own, for tests whose windows must not meet other
// tests' windows (dialogs popping up, a pointer moved by XTest) or that need a window
// manager.
#pragma once

#include <string>

#include "harness.h"

namespace velmora::testing {

struct OwnScreen {
  int width = 1280;
  int height = 800;
  // Without one, windows stay where they are put; with one (openbox), windows are
  // managed as on a desktop: maximised, held to their size limits.
  bool window_manager = false;
};

// Starts Xvfb with `screen` and returns its display name (":N"), or "" when it did not
// start; later calls for the same screen give the same server. It lives as long as the
// process, like the toolkit that uses it.
std::string own_display(const OwnScreen& screen = {});

// Points DISPLAY at own_display(screen) and starts the process's shell there
// (ShellHarness::start); null, with the reason in `why`, when either does not start.
ShellHarness* shell_on_own_display(const ShellHarness::Options& options, std::string* why,
                                   const OwnScreen& screen = {});

}  // namespace velmora::testing
