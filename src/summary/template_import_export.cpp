// Template import and export through the file dialogs, and the ids made for imports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/log.h"
#include "core/unicode.h"
#include "summary/template_commands.h"
#include "summary/templates/template.h"

namespace velmora::summary {
namespace {

namespace fs = std::filesystem;
// Shares the log target of the other template commands, so records from both sources appear under
// one name.
constexpr const char* kTemplateImportExportTarget = kTemplateCommandsLogTarget;
// Limits only the part before a numeric suffix: a full-length base that is already taken becomes
// 58 characters with "_2".
constexpr std::size_t kMaxBaseLength = 56;

const std::vector<platform::FileFilter>& template_filters() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<platform::FileFilter> filters{{"Template", {"json"}}};
  return filters;
}

std::string read_failure(std::string_view why) { return fmt::format("Could not read the file: {}", why); }

// The file's bytes when it is a regular file holding at most `kTemplateImportLimit` of
// them; kind and size are taken from its metadata before anything is read (and checked
// again on the opened file and while reading, in case it is replaced or grows in
// between). Anything else (a folder, a pipe, a device) is refused without reading it.
std::expected<std::string, std::string> read_template_file(const fs::path& path) {
  const std::string too_large = "That file is too large to be a template (limit 256 KB)";
  const std::string not_regular = read_failure("the path is not a regular file");
  struct stat info {};
  // `stat` follows symbolic links, so a link to a regular file is accepted and judged by its
  // target.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(read_failure(core::os_error_text(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular);
  if (static_cast<std::uint64_t>(info.st_size) > kTemplateImportLimit) return std::unexpected(too_large);

  // If a pipe takes the file's place after the check above, a plain open for reading could wait
  // for a writer; `O_NONBLOCK` makes it return so that `fstat` can refuse it. `O_CLOEXEC` keeps
  // the descriptor out of programs started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(read_failure(core::os_error_text(errno)));
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(not_regular);
  }
  auto bytes = core::read_all(fd, kTemplateImportLimit);
  ::close(fd);
  // The error code travels in the result, so the `close` before this line cannot overwrite it as
  // it could `errno`.
  if (!bytes) return std::unexpected(read_failure(core::os_error_text(bytes.error())));
  if (bytes->size() > kTemplateImportLimit) return std::unexpected(too_large);
  // Checked before the text leaves this function, so the parser and the stored copy get valid
  // UTF-8 only.
  if (!core::is_valid_utf8(*bytes)) return std::unexpected(read_failure("the file is not valid UTF-8 text"));
  return std::move(*bytes);
}

// Runs a dialog call; an exception from it becomes "File dialog task failed: {}".
template <class Show>
std::expected<std::optional<fs::path>, std::string> run_dialog(Show&& show) {
  // Both handlers turn a thrown dialog failure into an ordinary error result, so callers have one
  // error path. The second one covers thrown values that carry no message.
  try {
    return show();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("File dialog task failed: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("File dialog task failed: unknown error"));
  }
}

}  // namespace

// As an example, "Q3 Review - Team!" is lowered to "q3 review - team!". The first space adds '_',
// a space, dash and space in a row add just one, and the '_' from the final '!' is popped, which
// gives "q3_review_team".
std::string template_id_from_name(std::string_view name, const std::vector<std::string>& existing) {
  const std::string lower = core::to_lower_full(core::trim_unicode_white_space(name));
  std::string base;
  for (std::size_t i = 0; i < lower.size();) {
    // `next_code_point` moves `i` forward, which is why the loop header has no increment. A
    // multi-byte character is one separator: "Café" ends up as "caf".
    const char32_t c = core::next_code_point(lower, i);
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      base.push_back(static_cast<char>(c));
    } else if (!base.empty() && base.back() != '_') {
      base.push_back('_');
    }
  }
  while (!base.empty() && base.back() == '_') base.pop_back();
  if (base.empty()) base = "template";
  // The base holds only ASCII by now, so cutting by bytes cannot split a character.
  if (base.size() > kMaxBaseLength) base.resize(kMaxBaseLength);

  const auto taken = [&](const std::string& id) { return std::find(existing.begin(), existing.end(), id) != existing.end(); };
  if (!taken(base)) return base;
  // With "notes" and "notes_2" taken, the first free candidate is "notes_3". The loop ends because
  // `existing` is finite.
  for (std::uint64_t n = 2;; ++n) {
    std::string id = fmt::format("{}_{}", base, n);
    if (!taken(id)) return id;
  }
}

std::expected<std::optional<TemplateListItem>, std::string> api_import_template(platform::FileDialog& dialog,
                                                                                const TemplateFolders& folders) {
  VL_INFO(kTemplateImportExportTarget, "api_import_template called");
  auto chosen = run_dialog([&] { return dialog.pick_file(template_filters()); });
  if (!chosen) return std::unexpected(chosen.error());
  // A cancelled dialog is a success with an empty optional, distinct from the error case above.
  if (!*chosen) return std::optional<TemplateListItem>{};

  auto text = read_template_file(**chosen);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_template(*text);
  if (!parsed) return std::unexpected(parsed.error());
  // Choosing an id outside the listed ones makes an import add a template instead of replacing one
  // with the same name.
  std::string id = template_id_from_name(parsed->name, list_template_ids(folders));
  // The file's own text is stored, not a form rebuilt from `parsed`, which serves for the name and
  // the description.
  if (auto written = write_custom_template(id, *text, folders); !written) return std::unexpected(written.error());
  // The last two values are `is_builtin` and `has_custom_file`: the id was not among the listed
  // ones, and its custom file has just been written.
  return TemplateListItem{std::move(id), std::move(parsed->name), std::move(parsed->description), false, true};
}

std::expected<std::optional<std::string>, std::string> api_export_template(const std::string& id,
                                                                            platform::FileDialog& dialog,
                                                                            const TemplateFolders& folders) {
  VL_INFO(kTemplateImportExportTarget, "api_export_template called for '{}'", id);
  auto text = read_template_json(id, folders);
  if (!text) return std::unexpected(text.error());
  // The id has passed the id rule inside `read_template_json` by now, so it can serve as the
  // suggested file name.
  auto chosen = run_dialog([&] { return dialog.save_file(template_filters(), id + ".json"); });
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::optional<std::string>{};
  if (auto written = core::write_text_file(**chosen, text->json); !written) {
    return std::unexpected(fmt::format("Failed to write template file: {}", written.error()));
  }
  // A path may hold bytes that are not UTF-8. Only the returned text is converted; the file was
  // written under the exact path chosen.
  return core::lossy_utf8((*chosen)->native());
}

}  // namespace velmora::summary
