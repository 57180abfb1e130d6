// The launch-at-login facility the back end holds for the running program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/launch_at_login_setup.h"
#include "core/desktop_folders.h"
#include "core/executable.h"
#include "platform/autostart/launch_at_login.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Checks the launch-at-login facility through the application state: registration puts it there,
// and enabling and disabling it must show in its own answer, with the desktop entry written under
// the folder given. The second test changes the process environment to see how the configuration
// folder is chosen, then puts the environment back.
TEST(LaunchAtLoginRegistration, TheStateHoldsTheAutostartEntryOfTheGivenFolder) {
  velmora::testing::TempDir dir;
  core::AppHandle app;
  app::register_launch_at_login(app, dir / "config/autostart");
  auto facility = app.state.get<platform::LaunchAtLogin>();
  ASSERT_TRUE(facility);
  EXPECT_EQ(facility->is_enabled(), false);
  ASSERT_TRUE(facility->enable());
  EXPECT_EQ(facility->is_enabled(), true);
  EXPECT_NE(velmora::testing::read_file(dir / "config/autostart/Velmora.desktop")
                .find("\nExec=\"" + core::executable_path().string() + "\"\n"),
            std::string::npos);
  ASSERT_TRUE(facility->disable());
  EXPECT_EQ(facility->is_enabled(), false);
}

TEST(LaunchAtLoginRegistration, TheConfigurationFolderFollowsTheEnvironment) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate the pointers getenv returned.
  std::string config = saved_config ? saved_config : "", home = saved_home ? saved_home : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(core::user_config_folder(), "/elsewhere/config");
  // A relative XDG_CONFIG_HOME is ignored, as if unset, and the folder falls back to .config under
  // HOME.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(core::user_config_folder(), "/home/someone/.config");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(core::user_config_folder(), "/home/someone/.config");
  unsetenv("HOME");
  EXPECT_EQ(core::user_config_folder(), "");
  // Both variables are unset by now, so one that was absent at the start needs no step.
  if (saved_home) setenv("HOME", home.c_str(), 1);
  if (saved_config) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

}  // namespace
}  // namespace velmora
