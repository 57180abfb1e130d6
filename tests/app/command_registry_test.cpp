// The program's command table wires the built-in engine into the settings commands:
// saving the model settings detaches the running helper manager, so the next summary
// starts a fresh helper with the new settings.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "database/app_state.h"
#include "database/db_test_support.h"
#include "app/command_registry.h"
#include "commands/command_harness.h"
#include "summary/summary_engine/sidecar_slot.h"
#include "support/temp_dir.h"

namespace velmora::app {
namespace {

class CommandRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    app = database::testing::make_app(dir.path());
    auto manager = database::DatabaseManager::create(*app);
    ASSERT_TRUE(manager) << manager.error().text();
    database::manage_app_state(*app, std::move(*manager));
    // A manager is made without starting a helper, so any existing file will do.
    summary_engine::SidecarOptions options;
    options.environment.get_env = [](const std::string& name) -> std::optional<std::string> {
      if (name == "TORVEN_LLAMA_HELPER") return "/bin/true";
      return std::nullopt;
    };
    summary_engine::set_sidecar_options_for_tests(options);
  }
  void TearDown() override {
    summary_engine::force_shutdown_sidecar();
    summary_engine::set_sidecar_options_for_tests(std::nullopt);
  }

  velmora::testing::TempDir dir;
  std::shared_ptr<core::AppHandle> app;
};

TEST_F(CommandRegistry, SavingTheModelSettingsDetachesTheBuiltInEngine) {
  commands::CommandEntry entry(build_command_table(), app, core::desktop_origin());
  auto before = summary_engine::get_or_create_sidecar_manager();
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(*summary_engine::get_or_create_sidecar_manager(), *before) << "the slot keeps its manager";

  auto answer = commands::test::call_entry(
      entry, "api_save_model_config", core::Json{{"provider", "builtin-ai"}, {"model", "gemma3:1b"}, {"whisperModel", "large-v3"}});
  ASSERT_TRUE(answer.ok) << answer.json().dump();

  auto after = summary_engine::get_or_create_sidecar_manager();
  ASSERT_TRUE(after) << after.error();
  EXPECT_NE(*after, *before) << "the saved settings left the old manager in the slot";
  // The detached manager winds down on a background task.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(*before)->shutting_down() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE((*before)->shutting_down());
}

}  // namespace
}  // namespace velmora::app
