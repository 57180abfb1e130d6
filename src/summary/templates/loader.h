// Where templates come from and how one is found by its id.
//
// Three sources, searched in this order: the custom templates folders (the set folder,
// then the default one), the resource templates folder shipped beside the program, and
// the six built-in templates. The first source holding a readable file for an id
// decides, even when that file does not parse. Nothing is cached: every call reads the
// folders again, and no operation here creates a folder.
//
// The folder settings live in a `TemplateFolders`; the program uses the process-wide one
// (`template_folders()`), set once during start-up. Every operation takes the folders to
// use, defaulting to the process-wide ones. Safe to call from any thread; file access is
// synchronous.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "summary/templates/template.h"

namespace velmora::summary {

inline constexpr const char* kTemplateLoaderLogTarget = "app_lib::summary::templates::loader";
// The largest template file read or imported (the largest built-in is a few KB).
inline constexpr std::size_t kMaxTemplateFileBytes = 262'144;

// The two folder settings and the default custom folder. Both settings start unset.
class TemplateFolders {
 public:
  // `default_custom_dir`: the default custom templates folder, none when unknown.
  explicit TemplateFolders(std::optional<std::filesystem::path> default_custom_dir);
  // Folders whose default custom folder is `paths.user_data_dir`/Velmora/templates
  // (none when `user_data_dir` is empty).
  static std::optional<std::filesystem::path> default_custom_dir_for(const core::AppPaths& paths);

  TemplateFolders(const TemplateFolders&) = delete;
  TemplateFolders& operator=(const TemplateFolders&) = delete;

  // Replace a setting and log "Bundled templates directory set to: {}" or "Custom
  // templates directory set to: {}" (info). Take the setting's write lock.
  void set_resource_templates_dir(const std::filesystem::path& dir);
  void set_custom_templates_dir(const std::filesystem::path& dir);

  std::optional<std::filesystem::path> resource_templates_dir() const;
  std::optional<std::filesystem::path> default_custom_templates_dir() const;
  // The custom setting when set, else the default custom folder: where new custom
  // templates are saved.
  std::optional<std::filesystem::path> custom_templates_dir() const;
  // `custom_templates_dir` then `default_custom_templates_dir`, leaving out an absent
  // folder and one equal (as a path) to a folder already listed.
  std::vector<std::filesystem::path> custom_template_dirs() const;

 private:
  mutable std::shared_mutex resource_mutex_;
  std::optional<std::filesystem::path> resource_dir_;
  mutable std::shared_mutex custom_mutex_;
  std::optional<std::filesystem::path> custom_dir_;
  const std::optional<std::filesystem::path> default_custom_dir_;
};

// The process's folders; the default custom folder comes from the environment
// ($XDG_DATA_HOME/Velmora/templates).
TemplateFolders& template_folders();

// The id rule: 1 to 64 bytes, each an ASCII letter, digit, "_" or "-". Errors: "Template
// id must be 1-64 characters", then "Template id may only contain letters, digits, '_'
// and '-'" (the length is tested first).
std::expected<void, std::string> validate_template_id(std::string_view id);

// The text of "<id>.json" in the first custom folder that has a readable UTF-8 file of
// that name, or none. `id` must already be valid.
std::optional<std::string> load_custom_template(std::string_view id, const TemplateFolders& folders = template_folders());
// The text of "<id>.json" in the resource folder, or none (also while it is unset).
std::optional<std::string> load_resource_template(std::string_view id,
                                                  const TemplateFolders& folders = template_folders());

// The validated template of `id` from the first source that has it; else the id rule's
// message, the message of `parse_template`, or "Template '{id}' not found. Available
// templates: {ids joined with ", "}".
std::expected<Template, std::string> get_template(std::string_view id, const TemplateFolders& folders = template_folders());

// Every id that some source offers, once each, sorted by bytes: the built-ins, then the
// names of the resource folder's and custom folders' entries ending in ".json" with every
// trailing ".json" removed. Entries are not tested for being files and the id rule is
// not applied, so a listed id may fail to load. Never fails.
std::vector<std::string> list_template_ids(const TemplateFolders& folders = template_folders());

// Whether the id is a built-in or a file for it lies in the resource folder.
bool is_builtin_template(std::string_view id, const TemplateFolders& folders = template_folders());

struct TemplateInfo {
  std::string id;
  std::string name;
  std::string description;
};

struct TemplateLoadError {
  std::string id;
  std::string error;
};

struct LoadedTemplates {
  std::vector<TemplateInfo> templates;  // in id order
  std::vector<TemplateLoadError> errors;  // in id order; each logged at warn level
};

// `get_template` for every id of `list_template_ids`. Never fails.
LoadedTemplates load_all_templates(const TemplateFolders& folders = template_folders());

}  // namespace velmora::summary
