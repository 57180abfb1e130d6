// What the running copy does when the program is started a second time.
#pragma once

#include <string>
#include <vector>

#include "platform/windows/window_layer.h"

namespace velmora::app {

// Brings "main" back: unminimised, shown, focused (a failing step is ignored and the
// next still runs). No "main" window: nothing happens, no window is made. The second
// launch's arguments and working folder are not used. On the window thread.
void focus_main_window_on_second_instance(platform::WindowLayer& windows, const std::vector<std::string>& arguments,
                                          const std::string& working_dir);

}  // namespace velmora::app
