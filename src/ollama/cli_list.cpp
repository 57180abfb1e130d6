/*
 * Lists the installed models by running `ollama list` and reading the table it prints. The program
 * is looked up on the search path, run, and its output decoded and split into rows. Failures fall
 * into three groups: the network text when the program is not found or cannot be started, the
 * server text when the run goes wrong or exits with failure, and the no-models text when no row is
 * usable.
 */
#include "ollama/ollama.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "core/file_io.h"
#include "core/process.h"
#include "core/unicode.h"

namespace velmora::ollama {
namespace {

namespace fs = std::filesystem;

// The first executable regular file named "ollama" in the folders of `search_path`
// (a ':'-separated list; empty entries are skipped), or the errno of "not found".
std::expected<fs::path, int> find_ollama(std::string_view search_path) {
  // For "/a::/b" this tries /a/ollama, skips the empty entry, then tries /b/ollama. The last entry
  // has no colon, so `substr` takes the whole rest and the loop ends after it.
  for (;;) {
    const auto colon = search_path.find(':');
    const std::string_view entry = search_path.substr(0, colon);
    if (!entry.empty()) {
      const fs::path candidate = fs::path(entry) / "ollama";
      std::error_code ec;
      // The `error_code` overload keeps a missing or unreadable folder from throwing; it just
      // counts as no match.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    search_path.remove_prefix(colon + 1);
  }
  return std::unexpected(ENOENT);
}

// A search path set in the options wins even when it is empty. Without one, an unset PATH gives an
// empty string, which `find_ollama` answers with ENOENT.
std::string search_path_of(const OllamaOptions& options) {
  if (options.search_path) return *options.search_path;
  const char* path = std::getenv("PATH");
  return path != nullptr ? std::string(path) : std::string();
}

// The fields of `line` between runs of white space (in the Unicode sense).
std::vector<std::string_view> split_fields(std::string_view line) {
  const std::vector<std::size_t> offsets = core::code_point_offsets(line);
  std::vector<std::string_view> fields;
  std::size_t field_start = std::string_view::npos;
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
    // Two neighbouring offsets bound one code point, so a blank of several bytes is tested whole.
    // The fields are views into `line` and live only as long as its text.
    const std::string_view code_point = line.substr(offsets[i], offsets[i + 1] - offsets[i]);
    const bool blank = core::trim_unicode_white_space(code_point).empty();
    if (blank && field_start != std::string_view::npos) {
      fields.push_back(line.substr(field_start, offsets[i] - field_start));
      field_start = std::string_view::npos;
    } else if (!blank && field_start == std::string_view::npos) {
      field_start = offsets[i];
    }
  }
  if (field_start != std::string_view::npos) fields.push_back(line.substr(field_start));
  return fields;
}

std::string join(const std::vector<std::string_view>& fields, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < fields.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += fields[i];
  }
  return out;
}

}  // namespace

// The first line is dropped as the header, whatever it holds. A row "m:latest abc 4.7 GB 2 days
// ago" has seven fields: the first two stand alone, fields 2 and 3 join to "4.7 GB", and the rest
// to "2 days ago".
std::vector<OllamaModel> parse_ollama_cli_table(std::string_view output) {
  std::vector<OllamaModel> models;
  bool header = true;
  while (!output.empty()) {
    const auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output.remove_prefix(lf == std::string_view::npos ? output.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (header) {
      header = false;
      continue;
    }
    const auto fields = split_fields(line);
    // Short or blank lines are skipped without an error; a row of exactly four fields is kept,
    // with an empty last text.
    if (fields.size() < 4) continue;
    models.push_back(OllamaModel{std::string(fields[0]), std::string(fields[1]), join(fields, 2, 4),
                                 join(fields, 4, fields.size())});
  }
  return models;
}

std::expected<std::vector<OllamaModel>, std::string> list_ollama_models_via_cli(const OllamaOptions& options) {
  auto program = find_ollama(search_path_of(options));
  if (!program) {
    return std::unexpected(
        ollama_list_network_text("Ollama CLI not found or not in PATH: " + core::os_error_text(program.error())));
  }
  core::ProcessRequest request;
  request.program = *program;
  request.args = {"list"};
  request.stop = options.stop;
  auto run = core::run_process(request);
  if (!run) {
    if (run.error().kind == core::ProcessError::Kind::Spawn) {
      return std::unexpected(ollama_list_network_text("Ollama CLI not found or not in PATH: " + run.error().message));
    }
    return std::unexpected(ollama_list_server_text("Ollama CLI error: " + run.error().message));
  }
  if (!run->status.success()) {
    return std::unexpected(ollama_list_server_text("Ollama CLI error: " + core::lossy_utf8(run->err)));
  }
  auto models = parse_ollama_cli_table(core::lossy_utf8(run->out));
  if (models.empty()) return std::unexpected(ollama_list_no_models_text());
  return models;
}

}  // namespace velmora::ollama
