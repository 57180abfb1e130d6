/*
 * Registers two window commands that answer at once, each acting on the label of the calling
 * window rather than on an argument. Both lambdas share ownership of the window layer.
 */
#include "app/plugins/plugins.h"

namespace velmora::app::plugins {

void register_window_commands(commands::CommandTable& table, std::shared_ptr<platform::WindowLayer> windows) {
  using namespace commands;
  table.immediate(
      "plugin:window|start_dragging",
      [windows](const CallingWindow& window) { return windows->start_dragging(window.label); }, calling_window());
  table.immediate(
      "plugin:window|internal_toggle_maximize",
      [windows](const CallingWindow& window) { return windows->toggle_maximize(window.label); }, calling_window());
}

}  // namespace velmora::app::plugins
