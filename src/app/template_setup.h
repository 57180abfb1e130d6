// The start-up step for the template folders: the last step of the set-up, after
// secure storage.
#pragma once

#include "core/paths.h"
#include "summary/templates/loader.h"

namespace velmora::app {

// Sets the resource templates folder to "templates" in the folder of the executable and
// the custom templates folder to "templates" in the application data folder, logging
// "Initializing bundled templates directory..." and "Setting bundled templates directory
// to: {}" (info). An unknown executable folder logs "Failed to resolve resource directory
// for templates" (warn) and leaves the resource setting unset; an unknown data folder
// leaves the custom setting unset without a log. Creates no folder.
void set_up_template_folders(const core::AppPaths& paths,
                             summary::TemplateFolders& folders = summary::template_folders());

}  // namespace velmora::app
