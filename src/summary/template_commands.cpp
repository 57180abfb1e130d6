#include "summary/template_commands.h"

#include "core/log.h"

namespace velmora::summary {

void to_json(core::Json& j, const TemplateListItem& item) {
  j = core::Json::object();
  j["id"] = item.id;
  j["name"] = item.name;
  j["description"] = item.description;
  j["isBuiltin"] = item.is_builtin;
  j["hasCustomFile"] = item.has_custom_file;
}

std::vector<TemplateListItem> api_list_templates(const TemplateFolders& folders) {
  VL_INFO(kTemplateCommandsLogTarget, "api_list_templates called");
  std::vector<TemplateListItem> items;
  for (auto& info : load_all_templates(folders).templates) {
    TemplateListItem item;
    item.is_builtin = is_builtin_template(info.id, folders);
    item.has_custom_file = validate_template_id(info.id).has_value() && load_custom_template(info.id, folders).has_value();
    item.id = std::move(info.id);
    item.name = std::move(info.name);
    item.description = std::move(info.description);
    items.push_back(std::move(item));
  }
  VL_INFO(kTemplateCommandsLogTarget, "Found {} available templates", items.size());
  return items;
}

void register_template_commands(commands::CommandTable& table) {
  table.task("api_list_templates", [] { return api_list_templates(); });
}

}  // namespace velmora::summary
