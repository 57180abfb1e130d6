/*
 * Checks once that the window exists, then makes three window-layer calls in turn and discards
 * their results.
 */
#include "app/second_instance.h"

namespace velmora::app {

void focus_main_window_on_second_instance(platform::WindowLayer& windows, const std::vector<std::string>&,
                                          const std::string&) {
  if (!windows.exists("main")) return;
  (void)windows.unminimize("main");
  (void)windows.show("main");
  (void)windows.focus("main");
}

}  // namespace velmora::app
