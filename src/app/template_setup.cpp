/*
 * Derives the two template folders from the program's paths and hands them to the template
 * settings; the two steps are independent, so one unknown folder does not keep the other from
 * being set.
 */
#include "app/template_setup.h"

#include "core/log.h"

namespace velmora::app {

void set_up_template_folders(const core::AppPaths& paths, summary::TemplateFolders& folders) {
  VL_INFO("app_lib", "Initializing bundled templates directory...");
  if (paths.executable_dir.empty()) {
    VL_WARN("app_lib", "Failed to resolve resource directory for templates");
  } else {
    auto dir = paths.executable_dir / "templates";
    VL_INFO("app_lib", "Setting bundled templates directory to: {:?}", dir.string());
    folders.set_resource_templates_dir(dir);
  }
  if (auto data = core::app_data_folder(paths)) folders.set_custom_templates_dir(*data / "templates");
}

}  // namespace velmora::app
