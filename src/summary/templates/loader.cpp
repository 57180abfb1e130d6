/*
 * Resolves a template id to text and hands that text to `parse_template`. `get_template` checks
 * the id, then asks the custom folders, the resource folder and the built-in table in turn.
 * `list_template_ids` collects ids from the same sources, and `load_all_templates` puts each of
 * them through `get_template`. The folder settings in `TemplateFolders` sit behind one lock each,
 * and the getters hand out copies, so neither lock is held during file access.
 */
#include "summary/templates/loader.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/log.h"
#include "core/unicode.h"
#include "summary/templates/builtin_templates.h"

namespace velmora::summary {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLoaderTarget = kTemplateLoaderLogTarget;
constexpr std::string_view kExtension = ".json";

// Why a template file gave no text.
struct TemplateReadFailure {
  std::string text;  // the system's reason, or what the file is instead of a template
  // The file is there but is no template file (a link, a pipe, a device, too large):
  // what it is, with its path.
  std::optional<std::string> refused;
};

// The whole file as UTF-8 text. Only a regular file of at most `kMaxTemplateFileBytes`
// is read: a link is not followed (the program writes template files itself), and a
// pipe or device is never waited on.
std::expected<std::string, TemplateReadFailure> read_utf8_file(const fs::path& path) {
  auto bytes = core::read_regular_file(path, kMaxTemplateFileBytes);
  if (!bytes) {
    using Kind = core::FileReadError::Kind;
    const Kind kind = bytes.error().kind;
    TemplateReadFailure failure{bytes.error().message(), std::nullopt};
    // Only these two kinds fill `refused`, which the callers test to choose a warning; a missing
    // file leaves it empty and counts as not found.
    if (kind == Kind::NotRegular || kind == Kind::TooLarge) failure.refused = bytes.error().describe(path);
    return std::unexpected(std::move(failure));
  }
  if (!core::is_valid_utf8(*bytes)) {
    return std::unexpected(TemplateReadFailure{std::string("stream did not contain valid UTF-8"), std::nullopt});
  }
  return std::move(*bytes);
}

// `id` must have passed `validate_template_id`: with no dot or slash in it, the result names an
// entry directly inside `dir`.
fs::path template_file(const fs::path& dir, std::string_view id) {
  return dir / fmt::format("{}{}", id, kExtension);
}

// Adds the ids that the entries of `dir` name. A missing folder is passed over silently.
void add_folder_ids(const fs::path& dir, std::string_view failure, std::vector<std::string>& ids) {
  std::error_code ec;
  // `status` follows links, so a link to a folder is listed too. A folder whose status can't be
  // read is skipped without a log line, like a missing one.
  if (auto status = fs::status(dir, ec); ec || !fs::exists(status)) return;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    VL_WARN(kLoaderTarget, "{}: {}", failure, core::os_error_text(ec.value()));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Stripping repeats: "notes.json.json" gives "notes", and an entry named just ".json" gives
    // the empty id, which `validate_template_id` later turns down.
    if (!core::is_valid_utf8(name) || name.size() < kExtension.size() || !name.ends_with(kExtension)) continue;
    while (name.ends_with(kExtension)) name.resize(name.size() - kExtension.size());
    // `ids` already holds the earlier sources, so a file that overrides a built-in does not list
    // its id twice.
    if (std::find(ids.begin(), ids.end(), name) == ids.end()) ids.push_back(std::move(name));
  }
  // A failed `increment` also makes the iterator equal to the end, so the loop stops and the error
  // is still in `ec` here. Ids gathered before it stay in the list.
  if (ec) VL_WARN(kLoaderTarget, "{}: {}", failure, core::os_error_text(ec.value()));
}

}  // namespace

TemplateFolders::TemplateFolders(std::optional<fs::path> default_custom_dir)
    : default_custom_dir_(std::move(default_custom_dir)) {}

std::optional<fs::path> TemplateFolders::default_custom_dir_for(const core::AppPaths& paths) {
  // Joining onto an empty path would give the relative "Velmora/templates", which depends on the
  // working directory.
  if (paths.user_data_dir.empty()) return std::nullopt;
  return paths.user_data_dir / "Velmora" / "templates";
}

void TemplateFolders::set_resource_templates_dir(const fs::path& dir) {
  {
    std::unique_lock lock(resource_mutex_);
    resource_dir_ = dir;
  }
  VL_INFO(kLoaderTarget, "Bundled templates directory set to: {}", dir.string());
}

void TemplateFolders::set_custom_templates_dir(const fs::path& dir) {
  {
    std::unique_lock lock(custom_mutex_);
    custom_dir_ = dir;
  }
  VL_INFO(kLoaderTarget, "Custom templates directory set to: {}", dir.string());
}

std::optional<fs::path> TemplateFolders::resource_templates_dir() const {
  std::shared_lock lock(resource_mutex_);
  // The copy is made before `lock` is released, so a setter running at the same time can't change
  // it.
  return resource_dir_;
}

std::optional<fs::path> TemplateFolders::default_custom_templates_dir() const { return default_custom_dir_; }

std::optional<fs::path> TemplateFolders::custom_templates_dir() const {
  {
    std::shared_lock lock(custom_mutex_);
    if (custom_dir_) return custom_dir_;
  }
  return default_custom_dir_;
}

std::vector<fs::path> TemplateFolders::custom_template_dirs() const {
  std::vector<fs::path> dirs;
  for (const auto& dir : {custom_templates_dir(), default_custom_templates_dir()}) {
    // With no custom folder set, both getters return the default and it is listed once. Paths are
    // compared by their parts, not on disk: "/a" and "/a/" count as two.
    if (dir && std::find(dirs.begin(), dirs.end(), *dir) == dirs.end()) dirs.push_back(*dir);
  }
  return dirs;
}

TemplateFolders& template_folders() {
  // Never destroyed: commands may still run while the process ends.
  static auto* folders = [] {
    // Runs once, on the first call, even if several threads arrive together; later changes to the
    // environment have no effect. If the paths can't be found, there is no default custom folder.
    auto paths = core::AppPaths::from_environment();
    return new TemplateFolders(paths ? TemplateFolders::default_custom_dir_for(*paths) : std::nullopt);
  }();
  return *folders;
}

std::expected<void, std::string> validate_template_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return std::unexpected(std::string("Template id must be 1-64 characters"));
  for (char c : id) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return std::unexpected(std::string("Template id may only contain letters, digits, '_' and '-'"));
  }
  return {};
}

std::optional<std::string> load_custom_template(std::string_view id, const TemplateFolders& folders) {
  for (const auto& dir : folders.custom_template_dirs()) {
    fs::path path = template_file(dir, id);
    VL_DEBUG(kLoaderTarget, "Checking for custom template at: {}", path.string());
    // A missing, unreadable or non-UTF-8 file passes on to the next folder unlogged; one
    // that is no template file at all is left out with its reason.
    auto text = read_utf8_file(path);
    if (text) {
      VL_INFO(kLoaderTarget, "Loaded custom template '{}' from {}", id, path.string());
      // The text is not parsed here, so a file with broken JSON still hides one of the same name
      // in the next folder.
      return std::move(*text);
    }
    if (text.error().refused) VL_WARN(kLoaderTarget, "Custom template '{}' left out: {}", id, *text.error().refused);
  }
  VL_DEBUG(kLoaderTarget, "No custom template '{}' found", id);
  return std::nullopt;
}

std::optional<std::string> load_resource_template(std::string_view id, const TemplateFolders& folders) {
  auto dir = folders.resource_templates_dir();
  if (!dir) return std::nullopt;
  fs::path path = template_file(*dir, id);
  VL_DEBUG(kLoaderTarget, "Checking for bundled template at: {}", path.string());
  auto text = read_utf8_file(path);
  if (!text) {
    if (text.error().refused) {
      VL_WARN(kLoaderTarget, "Bundled template '{}' left out: {}", id, *text.error().refused);
    } else {
      VL_DEBUG(kLoaderTarget, "No bundled template '{}' found: {}", id, text.error().text);
    }
    return std::nullopt;
  }
  VL_INFO(kLoaderTarget, "Loaded bundled template '{}' from {}", id, path.string());
  return std::move(*text);
}

std::expected<Template, std::string> get_template(std::string_view id, const TemplateFolders& folders) {
  // Must come first, because the loaders below put the id into a file path unchecked.
  if (auto valid = validate_template_id(id); !valid) return std::unexpected(std::move(valid.error()));
  VL_INFO(kLoaderTarget, "Loading template: {}", id);
  if (auto text = load_custom_template(id, folders)) {
    VL_DEBUG(kLoaderTarget, "Using custom template for '{}'", id);
    // An error here is final: a broken custom "standard_meeting.json" gives its parse error, not
    // the built-in template.
    return parse_template(*text);
  }
  if (auto text = load_resource_template(id, folders)) {
    VL_DEBUG(kLoaderTarget, "Using bundled template for '{}'", id);
    return parse_template(*text);
  }
  if (auto text = find_builtin_template(id)) {
    VL_DEBUG(kLoaderTarget, "Using built-in template for '{}'", id);
    return parse_template(*text);
  }
  return std::unexpected(
      fmt::format("Template '{}' not found. Available templates: {}", id, fmt::join(list_template_ids(folders), ", ")));
}

std::vector<std::string> list_template_ids(const TemplateFolders& folders) {
  std::vector<std::string> ids;
  for (const auto& builtin : builtin_templates()) ids.emplace_back(builtin.id);
  if (auto dir = folders.resource_templates_dir()) {
    add_folder_ids(*dir, "Failed to read bundled templates directory", ids);
  }
  for (const auto& dir : folders.custom_template_dirs()) {
    add_folder_ids(dir, "Failed to read custom templates directory", ids);
  }
  // Sorted last because ids arrive source by source; byte order puts "Zeta" before "alpha".
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool is_builtin_template(std::string_view id, const TemplateFolders& folders) {
  if (find_builtin_template(id)) return true;
  // The file only has to be readable; its JSON is not parsed, and the custom folders play no part.
  return validate_template_id(id).has_value() && load_resource_template(id, folders).has_value();
}

LoadedTemplates load_all_templates(const TemplateFolders& folders) {
  LoadedTemplates loaded;
  for (const auto& id : list_template_ids(folders)) {
    auto tpl = get_template(id, folders);
    if (tpl) {
      loaded.templates.push_back(TemplateInfo{id, std::move(tpl->name), std::move(tpl->description)});
    } else {
      // Logged before the next line moves the error text away.
      VL_WARN(kLoaderTarget, "Failed to load template '{}': {}", id, tpl.error());
      loaded.errors.push_back(TemplateLoadError{id, std::move(tpl.error())});
    }
  }
  return loaded;
}

}  // namespace velmora::summary
