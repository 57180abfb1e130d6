/*
 * Answers as a process that has no console window: queries and allocation give false, show and
 * hide do nothing, and one shared instance serves every caller.
 */
#include "platform/console/console.h"

namespace velmora::platform {
namespace {

class LinuxConsole final : public Console {
 public:
  bool has_window() override { return false; }
  void show() override {}
  void hide() override {}
  bool allocate() override { return false; }
};

}  // namespace

std::shared_ptr<Console> system_console() {
  static const std::shared_ptr<Console> console = std::make_shared<LinuxConsole>();
  return console;
}

}  // namespace velmora::platform
