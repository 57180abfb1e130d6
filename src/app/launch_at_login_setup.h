// The launch-at-login facility joins the managed state as `platform::LaunchAtLogin`,
// for subsystems that switch it (the background-recording settings): an autostart entry
// in the given folder that starts the running program.
//   velmora:          user_config_folder()/autostart ($XDG_CONFIG_HOME/autostart)
//   velmora-testhost: <data-dir>/config/autostart
#pragma once

#include <filesystem>

#include "core/app_handle.h"

namespace velmora::app {

// An empty `autostart_dir` (no home folder known) gives a facility whose every call
// fails with "the autostart folder is unknown".
void register_launch_at_login(core::AppHandle& app, const std::filesystem::path& autostart_dir);

}  // namespace velmora::app
