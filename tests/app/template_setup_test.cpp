/*
 * Runs set_up_template_folders on folders below a temporary root and checks what it leaves in the
 * TemplateFolders, on disk and in the log. One test gives it both an executable's folder and a
 * data folder, the other neither. The log capture has to exist before the call, and log::flush()
 * comes ahead of the counts so that they see what the call has logged.
 */
#include "app/template_setup.h"

#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "support/temp_dir.h"

namespace velmora::app {
namespace {

TEST(TemplateSetup, SetsTheResourceAndCustomFoldersWithoutCreatingThem) {
  velmora::testing::TempDir root;
  auto paths = core::AppPaths::rooted_at(root.path() / "data");
  paths.executable_dir = root.path() / "bin";
  summary::TemplateFolders folders(root.path() / "default");
  velmora::testing::LogCapture capture;
  set_up_template_folders(paths, folders);
  EXPECT_EQ(folders.resource_templates_dir(), root.path() / "bin" / "templates");
  EXPECT_EQ(folders.custom_templates_dir(), root.path() / "data" / "templates");
  // The order counts: the folder below the data folder comes first, the constructor's default
  // after it.
  EXPECT_EQ(folders.custom_template_dirs(),
            (std::vector<std::filesystem::path>{root.path() / "data" / "templates", root.path() / "default"}));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "bin"));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "data"));
  log::flush();
  EXPECT_EQ(capture.count("INFO", "app_lib", "Initializing bundled templates directory..."), 1u);
  EXPECT_EQ(capture.count("INFO", "app_lib",
                          "Setting bundled templates directory to: \"" + (root.path() / "bin" / "templates").string() + "\""),
            1u);
}

TEST(TemplateSetup, UnknownFoldersLeaveTheSettingsUnset) {
  velmora::testing::TempDir root;
  core::AppPaths paths;  // neither the executable's folder nor a data folder is known
  summary::TemplateFolders folders(root.path() / "default");
  velmora::testing::LogCapture capture;
  set_up_template_folders(paths, folders);
  EXPECT_FALSE(folders.resource_templates_dir().has_value());
  // The getter falls back to the constructor's folder, so this value alone does not show an unset
  // setting; the count of 0 below does.
  EXPECT_EQ(folders.custom_templates_dir(), root.path() / "default");
  log::flush();
  EXPECT_EQ(capture.count("WARN", "app_lib", "Failed to resolve resource directory for templates"), 1u);
  EXPECT_EQ(capture.count("INFO", "app_lib::summary::templates::loader", "directory set to"), 0u);
}

}  // namespace
}  // namespace velmora::app
