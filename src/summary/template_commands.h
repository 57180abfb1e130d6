// The template commands of the pages: `api_list_templates` (task, no arguments).
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"
#include "core/json.h"
#include "summary/templates/loader.h"

namespace velmora::summary {

inline constexpr const char* kTemplateCommandsLogTarget = "app_lib::summary::template_commands";

// One template as the pages list it.
struct TemplateListItem {
  std::string id;
  std::string name;
  std::string description;
  bool is_builtin = false;       // a built-in, or a file for it lies in the resource folder
  bool has_custom_file = false;  // a readable custom file exists for it
};
// {"id", "name", "description", "isBuiltin", "hasCustomFile"}, in this order.
void to_json(core::Json& j, const TemplateListItem& item);

// Every template that loads, sorted by id; those that fail are left out (and logged by
// `load_all_templates`). Logs "api_list_templates called" and "Found {} available
// templates" (info). Never fails.
std::vector<TemplateListItem> api_list_templates(const TemplateFolders& folders = template_folders());

void register_template_commands(commands::CommandTable& table);

}  // namespace velmora::summary
