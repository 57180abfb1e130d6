// The program's hooks into background recording: the start-up's detection step, the
// close rule and the tray's recording actions read the stored settings of real store files.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/background_wiring.h"
#include "app/startup_hooks.h"
#include "background_recorder/settings.h"
#include "core/app_handle.h"
#include "support/temp_dir.h"

namespace velmora::app {
namespace {

TEST(BackgroundWiring, StartupAndCloseFollowTheStoredSettings) {
  const std::string stored_off = R"({"settings": {"run_in_background_on_close": false, "launch_at_login": false,
    "meeting_detection_enabled": false, "recording_prompt_enabled": true, "recording_widget_enabled": true,
    "prompt_cooldown_seconds": 600, "allowed_detection_apps": [], "blocked_detection_apps": []}})";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no store yet
    std::optional<bool> expected;     // nothing: the store cannot be opened
  };
  const Case cases[] = {
      {"no store: the defaults keep running in the background and detecting", std::nullopt, true},
      {"both switched off", stored_off, false},
      {"a store that cannot be read", "not json", std::nullopt},
  };
  auto hooks = program_startup_hooks();
  ASSERT_TRUE(hooks.meeting_detection_enabled);
  ASSERT_TRUE(hooks.start_meeting_detector);
  for (const auto& c : cases) {
    velmora::testing::TempDir dir;
    core::AppHandle app;
    app.paths = core::AppPaths::rooted_at(dir.path());
    if (c.file) velmora::testing::write_file(dir.path() / background_recorder::kSettingsStoreFile, *c.file);
    auto close = run_in_background_on_close(app);
    auto detect = hooks.meeting_detection_enabled(app);
    if (!c.expected) {
      EXPECT_FALSE(close) << c.name;
      EXPECT_FALSE(detect) << c.name;
      continue;
    }
    ASSERT_TRUE(close) << c.name << ": " << close.error();
    ASSERT_TRUE(detect) << c.name << ": " << detect.error();
    EXPECT_EQ(*close, *c.expected) << c.name;
    EXPECT_EQ(*detect, *c.expected) << c.name;
  }
}

TEST(BackgroundWiring, TheTrayActsThroughTheBackgroundRecorder) {
  auto actions = background_tray_actions();
  EXPECT_TRUE(actions.start_recording_with_defaults);
  EXPECT_TRUE(actions.finalize_background_recording);
  // With no recording running, stop-and-save only warns and succeeds.
  velmora::testing::TempDir dir;
  core::AppHandle app;
  app.paths = core::AppPaths::rooted_at(dir.path());
  EXPECT_TRUE(actions.finalize_background_recording(app));
}

}  // namespace
}  // namespace velmora::app
