/*
 * Builds the autostart entry for the running executable and puts it into the managed state under
 * its interface type, not its concrete one.
 */
#include "app/launch_at_login_setup.h"

#include <memory>

#include "core/executable.h"
#include "platform/autostart/launch_at_login.h"

namespace velmora::app {

void register_launch_at_login(core::AppHandle& app, const std::filesystem::path& autostart_dir) {
  std::shared_ptr<platform::LaunchAtLogin> facility =
      std::make_shared<platform::AutostartEntry>(autostart_dir, core::executable_path());
  app.state.try_manage<platform::LaunchAtLogin>(std::move(facility));
}

}  // namespace velmora::app
