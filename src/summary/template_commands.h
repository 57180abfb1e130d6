// The template commands of the pages: list the templates, show one, read its JSON,
// save, delete and check custom templates, list the templates that fail to load, and
// import and export template files through the file dialogs.
//
// None of them touches the database, so all work before it exists. All are tasks and
// block (file access, dialogs): they run on the runtime's blocking pool. Log records go
// out under "app_lib::summary::template_commands".
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.h"
#include "core/json.h"
#include "platform/dialogs/file_dialog.h"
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

  bool operator==(const TemplateListItem&) const = default;
};
// {"id", "name", "description", "isBuiltin", "hasCustomFile"}, in this order.
void to_json(core::Json& j, const TemplateListItem& item);

// A template's outline: {"id", "name", "description", "sections"} (section titles).
struct TemplateDetails {
  std::string id;  // as requested
  std::string name;
  std::string description;
  std::vector<std::string> sections;
};
void to_json(core::Json& j, const TemplateDetails& details);

// Where a template's text came from: "custom", "bundled" (resource folder), "builtin".
enum class TemplateSource { Custom, Bundled, Builtin };
const char* template_source_label(TemplateSource source);

// A template's text as stored: {"id", "json", "source", "isBuiltin"}.
struct TemplateJson {
  std::string id;  // as requested
  std::string json;
  TemplateSource source = TemplateSource::Builtin;
  bool is_builtin = false;
};
void to_json(core::Json& j, const TemplateJson& value);

// {"id", "error"}.
void to_json(core::Json& j, const TemplateLoadError& error);

// --- The routines under the commands --------------------------------------------------

struct StoredTemplateText {
  std::string json;
  TemplateSource source;
};

// The id's text from the first source that has it (custom, resource, built-in), not
// parsed; or the id rule's message, or "Template '{id}' not found".
std::expected<StoredTemplateText, std::string> read_template_json(std::string_view id,
                                                                  const TemplateFolders& folders = template_folders());

// Checks the id and the template, then stores `json` byte for byte as "<id>.json" in the
// current custom folder (created when missing). The file is replaced in one step: the
// bytes go to a temporary file beside it (not named "*.json"), are flushed and renamed
// over it, so a failed write leaves the earlier file whole. Errors: the id rule's and
// `parse_template`'s messages, "Could not resolve the custom templates directory",
// "Failed to create custom templates directory: {}", "Failed to write template '{}': {}".
std::expected<void, std::string> write_custom_template(std::string_view id, std::string_view json,
                                                       const TemplateFolders& folders = template_folders());

// --- Commands -------------------------------------------------------------------------

// Every template that loads, sorted by id; those that fail are left out (and logged by
// `load_all_templates`). Logs "api_list_templates called" and "Found {} available
// templates" (info). Never fails.
std::vector<TemplateListItem> api_list_templates(const TemplateFolders& folders = template_folders());

std::expected<TemplateDetails, std::string> api_get_template_details(const std::string& id,
                                                                     const TemplateFolders& folders = template_folders());
std::expected<TemplateJson, std::string> api_get_template_json(const std::string& id,
                                                               const TemplateFolders& folders = template_folders());
std::expected<void, std::string> api_save_custom_template(const std::string& id, const std::string& json,
                                                          const TemplateFolders& folders = template_folders());
// Removes "<id>.json" from every custom folder that has it. Errors: the id rule's,
// "No custom template file exists for '{}'", "Failed to delete template '{}': {}".
std::expected<void, std::string> api_delete_custom_template(const std::string& id,
                                                            const TemplateFolders& folders = template_folders());
// The template's name, or `parse_template`'s message. Writes nothing.
std::expected<std::string, std::string> api_validate_template(const std::string& json);
// The ids that fail to load, with their messages, sorted by id.
std::vector<TemplateLoadError> api_list_template_errors(const TemplateFolders& folders = template_folders());

// --- Import and export ----------------------------------------------------------------

// The largest template file that is imported.
inline constexpr std::size_t kTemplateImportLimit = kMaxTemplateFileBytes;

// A fresh id made from a template's name: trimmed, lower-cased (full Unicode rules), each
// run of characters other than 'a'-'z' and '0'-'9' one '_' (none at either end), at most
// 56 characters ("template" when nothing is left); then "_2", "_3", ... until it is not
// among `existing` (compared byte for byte).
std::string template_id_from_name(std::string_view name, const std::vector<std::string>& existing);

// Lets the user pick a file and stores it as a custom template under an id made from its
// name. Nothing when the user cancels. Errors: "File dialog task failed: {}", "Could not
// read the file: {}", "That file is too large to be a template (limit 256 KB)", the
// messages of `parse_template` and `write_custom_template`.
std::expected<std::optional<TemplateListItem>, std::string> api_import_template(
    platform::FileDialog& dialog, const TemplateFolders& folders = template_folders());

// Lets the user choose where to write the template's text (suggested "<id>.json") and
// writes it there; the path written, or nothing when the user cancels. Errors: those of
// `read_template_json` (before any dialog), "File dialog task failed: {}", "Failed to
// write template file: {}".
std::expected<std::optional<std::string>, std::string> api_export_template(
    const std::string& id, platform::FileDialog& dialog, const TemplateFolders& folders = template_folders());

// What the template commands reach outside the back end.
struct TemplateCommandPlatform {
  // The import and export dialogs (null: `headless_file_dialog`).
  std::shared_ptr<platform::FileDialog> file_dialog = nullptr;
};

// `api_list_templates`, `api_get_template_details`, `api_get_template_json`,
// `api_save_custom_template`, `api_delete_custom_template`, `api_validate_template`,
// `api_list_template_errors`, `api_import_template`, `api_export_template`: tasks on the
// process's template folders.
void register_template_commands(commands::CommandTable& table, TemplateCommandPlatform platform = {});

}  // namespace velmora::summary
