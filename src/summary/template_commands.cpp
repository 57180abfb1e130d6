/*
 * Lists, reads, saves, deletes and checks summary templates, and registers these commands for the
 * pages. Reads by id look at the custom file first, then the resource folder, then the built-in
 * text, so a custom file hides a template of the same id. Saves go through
 * `write_custom_template`, which checks the id and the text before it touches the disk. This code
 * keeps no template between calls, and the `to_json` functions fix the field names that the pages
 * receive.
 */
#include "summary/template_commands.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "summary/templates/builtin_templates.h"
#include "summary/templates/template.h"

namespace velmora::summary {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTemplateCommandsTarget = kTemplateCommandsLogTarget;

// The id becomes part of a path, so it must have passed `validate_template_id` first; both callers
// check it. For "weekly" the result is "weekly.json" inside `dir`.
fs::path custom_template_file(const fs::path& dir, std::string_view id) { return dir / fmt::format("{}.json", id); }

}  // namespace

void to_json(core::Json& j, const TemplateListItem& item) {
  j = core::Json::object();
  j["id"] = item.id;
  j["name"] = item.name;
  j["description"] = item.description;
  j["isBuiltin"] = item.is_builtin;
  j["hasCustomFile"] = item.has_custom_file;
}

void to_json(core::Json& j, const TemplateDetails& details) {
  j = core::Json::object();
  j["id"] = details.id;
  j["name"] = details.name;
  j["description"] = details.description;
  j["sections"] = details.sections;
}

const char* template_source_label(TemplateSource source) {
  switch (source) {
    case TemplateSource::Custom:
      return "custom";
    case TemplateSource::Bundled:
      return "bundled";
    case TemplateSource::Builtin:
      return "builtin";
  }
  // Reached only by a value outside the three enumerators. With no default case above, the
  // compiler can warn when a new enumerator lacks a label.
  return "builtin";
}

void to_json(core::Json& j, const TemplateJson& value) {
  j = core::Json::object();
  j["id"] = value.id;
  j["json"] = value.json;
  j["source"] = template_source_label(value.source);
  j["isBuiltin"] = value.is_builtin;
}

void to_json(core::Json& j, const TemplateLoadError& error) {
  j = core::Json::object();
  j["id"] = error.id;
  j["error"] = error.error;
}

// The order of the lookups is the order of precedence. The text is returned without a parse here,
// so an export or a JSON view gives what is stored and not a rewritten form.
std::expected<StoredTemplateText, std::string> read_template_json(std::string_view id, const TemplateFolders& folders) {
  if (auto valid = validate_template_id(id); !valid) return std::unexpected(valid.error());
  if (auto text = load_custom_template(id, folders)) return StoredTemplateText{std::move(*text), TemplateSource::Custom};
  if (auto text = load_resource_template(id, folders)) {
    return StoredTemplateText{std::move(*text), TemplateSource::Bundled};
  }
  if (auto text = find_builtin_template(id)) return StoredTemplateText{std::string(*text), TemplateSource::Builtin};
  return std::unexpected(fmt::format("Template '{}' not found", id));
}

std::expected<void, std::string> write_custom_template(std::string_view id, std::string_view json,
                                                       const TemplateFolders& folders) {
  // Both checks come before the folder is resolved or created, so a refused template leaves the
  // disk as it was.
  if (auto valid = validate_template_id(id); !valid) return std::unexpected(valid.error());
  // The parsed value is used only as a check and then dropped. What gets stored is the caller's
  // own text, so its layout and key order survive.
  if (auto parsed = parse_template(json); !parsed) return std::unexpected(parsed.error());
  auto dir = folders.custom_templates_dir();
  if (!dir) return std::unexpected("Could not resolve the custom templates directory");
  if (auto made = core::make_private_folders(*dir); !made) {
    return std::unexpected("Failed to create custom templates directory: " + core::os_error_text(made.error()));
  }

  const fs::path path = custom_template_file(*dir, id);
  auto written = core::write_file_atomically(path, json);
  if (!written) {
    // A failed folder flush counts as a save, because the new text can already be read under its
    // name; an error would tell the caller that the old text is still there.
    if (written.error().step != core::AtomicWriteError::Step::SyncFolder) {
      return std::unexpected(fmt::format("Failed to write template '{}': {}", id, written.error().message()));
    }
    // The new file is in place; only the folder entry's flush to disk failed.
    VL_WARN(kTemplateCommandsTarget, "Could not flush the templates folder {} to disk: {}", dir->string(), written.error().message());
  }
  VL_INFO(kTemplateCommandsTarget, "Saved custom template '{}' to {}", id, path.string());
  return {};
}

std::vector<TemplateListItem> api_list_templates(const TemplateFolders& folders) {
  VL_INFO(kTemplateCommandsTarget, "api_list_templates called");
  std::vector<TemplateListItem> items;
  for (auto& info : load_all_templates(folders).templates) {
    TemplateListItem item;
    // Both flags are worked out from `info.id` before it is moved into the item below. Moving it
    // first would make them look up a moved-from string.
    item.is_builtin = is_builtin_template(info.id, folders);
    // The id rule is tested first, so an id that breaks it reports no custom file and is not
    // looked up.
    item.has_custom_file = validate_template_id(info.id).has_value() && load_custom_template(info.id, folders).has_value();
    item.id = std::move(info.id);
    item.name = std::move(info.name);
    item.description = std::move(info.description);
    items.push_back(std::move(item));
  }
  VL_INFO(kTemplateCommandsTarget, "Found {} available templates", items.size());
  return items;
}

std::expected<TemplateDetails, std::string> api_get_template_details(const std::string& id,
                                                                     const TemplateFolders& folders) {
  VL_INFO(kTemplateCommandsTarget, "api_get_template_details called for template_id: {}", id);
  auto loaded = get_template(id, folders);
  if (!loaded) return std::unexpected(loaded.error());
  TemplateDetails details{id, std::move(loaded->name), std::move(loaded->description), {}};
  // Only the titles are passed on; the remaining content of each section is dropped with `loaded`.
  for (auto& section : loaded->sections) details.sections.push_back(std::move(section.title));
  VL_INFO(kTemplateCommandsTarget, "Retrieved template details for '{}'", id);
  return details;
}

std::expected<TemplateJson, std::string> api_get_template_json(const std::string& id, const TemplateFolders& folders) {
  VL_INFO(kTemplateCommandsTarget, "api_get_template_json called for '{}'", id);
  auto text = read_template_json(id, folders);
  if (!text) return std::unexpected(text.error());
  // The source and the built-in flag answer different questions. A custom file saved over a
  // built-in id gives the source "custom" with `is_builtin` still true, which shows that deleting
  // the file would bring the built-in text back.
  return TemplateJson{id, std::move(text->json), text->source, is_builtin_template(id, folders)};
}

std::expected<void, std::string> api_save_custom_template(const std::string& id, const std::string& json,
                                                          const TemplateFolders& folders) {
  VL_INFO(kTemplateCommandsTarget, "api_save_custom_template called for '{}'", id);
  return write_custom_template(id, json, folders);
}

// Deleting touches custom files only. If the same id also exists in the resource folder or among
// the built-ins, later reads by that id return that text.
std::expected<void, std::string> api_delete_custom_template(const std::string& id, const TemplateFolders& folders) {
  VL_INFO(kTemplateCommandsTarget, "api_delete_custom_template called for '{}'", id);
  if (auto valid = validate_template_id(id); !valid) return std::unexpected(valid.error());
  std::vector<fs::path> present;
  // Saving writes to one folder, but several may hold a file for this id, so all of them are
  // searched; a copy left behind would keep the template alive.
  for (const auto& dir : folders.custom_template_dirs()) {
    fs::path path = custom_template_file(dir, id);
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link counts as present
    // and can be deleted. An entry whose status can't be read counts as absent.
    if (fs::exists(fs::symlink_status(path, ec))) present.push_back(std::move(path));
  }
  if (present.empty()) return std::unexpected(fmt::format("No custom template file exists for '{}'", id));
  for (const auto& path : present) {
    std::error_code ec;
    // A file that vanished since the search sets no error and counts as deleted. A real failure
    // stops the loop, and copies removed before it stay removed.
    fs::remove(path, ec);
    if (ec) return std::unexpected(fmt::format("Failed to delete template '{}': {}", id, core::os_error_text(ec.value())));
  }
  VL_INFO(kTemplateCommandsTarget, "Deleted custom template '{}'", id);
  return {};
}

std::expected<std::string, std::string> api_validate_template(const std::string& json) {
  VL_INFO(kTemplateCommandsTarget, "api_validate_template called");
  auto parsed = parse_template(json);
  if (!parsed) {
    VL_WARN(kTemplateCommandsTarget, "Template validation failed: {}", parsed.error());
    return std::unexpected(parsed.error());
  }
  VL_INFO(kTemplateCommandsTarget, "Template '{}' validated successfully", parsed->name);
  // The name is moved out only after the log line above has used it.
  return std::move(parsed->name);
}

std::vector<TemplateLoadError> api_list_template_errors(const TemplateFolders& folders) {
  return load_all_templates(folders).errors;
}

void register_template_commands(commands::CommandTable& table, TemplateCommandPlatform platform) {
  using commands::arg;
  // The import and export handlers each capture a copy of this shared pointer, so the dialog lives
  // as long as they do.
  auto dialog = platform.file_dialog ? platform.file_dialog : platform::headless_file_dialog();
  // The lambdas leave out the folders argument, so `template_folders()` is evaluated at every call
  // and not once at registration.
  table.task("api_list_templates", [] { return api_list_templates(); });
  table.task(
      "api_get_template_details", [](const std::string& id) { return api_get_template_details(id); },
      arg<std::string>("templateId"));
  table.task(
      "api_get_template_json", [](const std::string& id) { return api_get_template_json(id); },
      arg<std::string>("templateId"));
  table.task(
      "api_save_custom_template",
      [](const std::string& id, const std::string& json) { return api_save_custom_template(id, json); },
      arg<std::string>("templateId"), arg<std::string>("templateJson"));
  table.task(
      "api_delete_custom_template", [](const std::string& id) { return api_delete_custom_template(id); },
      arg<std::string>("templateId"));
  table.task(
      "api_validate_template", [](const std::string& json) { return api_validate_template(json); },
      arg<std::string>("templateJson"));
  table.task("api_list_template_errors", [] { return api_list_template_errors(); });
  table.task("api_import_template", [dialog] { return api_import_template(*dialog); });
  table.task(
      "api_export_template", [dialog](const std::string& id) { return api_export_template(id, *dialog); },
      arg<std::string>("templateId"));
}

}  // namespace velmora::summary
