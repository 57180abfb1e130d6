/*
 * Turns template text into a checked `Template`. `parse_template` first has
 * `read_template_document` settle the JSON and its types, then applies the rules on content: name,
 * description, sections in order, and the header if there is one. The first broken rule ends the
 * work and its message is the result. The validators only read, so texts that are trimmed for a
 * test are still returned as written.
 */
#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "core/unicode.h"
#include "summary/templates/template.h"
#include "summary/templates/template_json.h"

namespace velmora::summary {
namespace {

constexpr std::size_t kMaxColumns = 8;
constexpr std::size_t kMaxHeaderFields = 12;
// Counted in code points, not bytes, and inclusive: 60 letters of two bytes each (120 bytes) pass,
// 61 fail.
constexpr std::size_t kMaxLabelChars = 60;
constexpr std::size_t kMaxValueChars = 500;

bool is_section_format(std::string_view format) {
  return format == "paragraph" || format == "list" || format == "string" || format == "table";
}

// A byte search is enough for '|' and '\n', since no byte of a multi-byte UTF-8 character is in
// the ASCII range.
bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// `position` is the zero-based index, so "Section 2 has empty title" means the third section.
std::expected<void, std::string> validate_section(const TemplateSection& section, std::size_t position) {
  // Emptiness is tested on the text as written: a title of spaces is not empty.
  if (section.title.empty()) return std::unexpected(fmt::format("Section {} has empty title", position));
  if (section.instruction.empty()) {
    return std::unexpected(fmt::format("Section '{}' has empty instruction", section.title));
  }
  if (!is_section_format(section.format)) {
    return std::unexpected(fmt::format(
        "Section '{}' has invalid format '{}'. Must be 'paragraph', 'list', 'string', or 'table'", section.title,
        section.format));
  }
  if (section.format == "table" && section.columns.empty()) {
    return std::unexpected(fmt::format("Table section '{}' needs at least one column", section.title));
  }
  // This limit and the name checks below apply to every format, so a "list" section with 9 columns
  // fails as well.
  if (section.columns.size() > kMaxColumns) {
    return std::unexpected(fmt::format("Section '{}' can have at most {} columns", section.title, kMaxColumns));
  }
  for (const auto& column : section.columns) {
    // A line feed fails even where trimming would have removed it.
    if (core::trim_unicode_white_space(column).empty() || contains(column, '|') || contains(column, '\n')) {
      return std::unexpected(fmt::format("Section '{}' has an invalid column name '{}'", section.title, column));
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate_template_header(const TemplateHeader& header) {
  if (!header.layout.empty() && header.layout != "lines" && header.layout != "table") {
    return std::unexpected(fmt::format("Header has invalid layout '{}'. Must be 'lines' or 'table'", header.layout));
  }
  if (header.fields.size() > kMaxHeaderFields) {
    return std::unexpected(fmt::format("Header can have at most {} fields", kMaxHeaderFields));
  }
  for (const auto& field : header.fields) {
    // The line feed test below sees the trimmed label, so "Date\n" passes here while the same
    // column name fails. `label` is a view into `field`, which stays unchanged.
    std::string_view label = core::trim_unicode_white_space(field.label);
    if (label.empty()) return std::unexpected(std::string("Header field has empty label"));
    if (core::code_point_count(label) > kMaxLabelChars || contains(label, '\n')) {
      return std::unexpected(fmt::format("Header label '{}' is too long", label));
    }
    if (core::code_point_count(field.value) > kMaxValueChars) {
      return std::unexpected(fmt::format("Header value for '{}' is too long", label));
    }
  }
  return {};
}

std::expected<Template, std::string> parse_template(std::string_view json_text) {
  auto read = read_template_document(json_text);
  if (!read) return std::unexpected(fmt::format("Failed to parse template JSON: {}", read.error()));
  const Template& tpl = *read;
  if (tpl.name.empty()) return std::unexpected(std::string("Template name cannot be empty"));
  if (tpl.description.empty()) return std::unexpected(std::string("Template description cannot be empty"));
  if (tpl.sections.empty()) return std::unexpected(std::string("Template must have at least one section"));
  for (std::size_t i = 0; i < tpl.sections.size(); ++i) {
    if (auto ok = validate_section(tpl.sections[i], i); !ok) return std::unexpected(std::move(ok.error()));
  }
  // An absent and a null header both arrive here as none, and an empty `fields` list passes.
  if (tpl.header) {
    if (auto ok = validate_template_header(*tpl.header); !ok) return std::unexpected(std::move(ok.error()));
  }
  return read;
}

}  // namespace velmora::summary
