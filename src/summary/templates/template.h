// A summary template: the named list of sections that lays out a meeting's notes, and
// an optional block of label/value lines placed above them. Templates are JSON
// documents; every text in these records is kept exactly as the document wrote it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::summary {

// One line of the header block.
struct HeaderField {
  std::string label;
  std::string value;  // empty when the document gives none

  bool operator==(const HeaderField&) const = default;
};

// The block of label/value lines above the notes.
struct TemplateHeader {
  std::string layout;  // "lines", "table" or empty
  std::vector<HeaderField> fields;

  bool operator==(const TemplateHeader&) const = default;
};

// One section of the notes.
struct TemplateSection {
  std::string title;
  std::string instruction;
  std::string format;                // "paragraph", "list", "string" or "table"
  std::vector<std::string> columns;  // table column headings; empty when none
  std::optional<std::string> item_format;
  std::optional<std::string> example_item_format;

  bool operator==(const TemplateSection&) const = default;
};

// The template document. A plain value owned by whoever asked for it.
struct Template {
  std::string name;
  std::string description;
  std::vector<TemplateSection> sections;  // in output order
  std::optional<TemplateHeader> header;   // none when absent or null

  bool operator==(const Template&) const = default;
};

// Reads and validates a template document: the one road by which template text becomes a
// `Template`. Returns the template with every text exactly as written, or one line of
// error text: "Failed to parse template JSON: {what} at line L column C" when the text
// is not a template document, else the first rule it breaks ("Template name cannot be
// empty", "Section 2 has empty title", ...). No side effects, no log.
std::expected<Template, std::string> parse_template(std::string_view json_text);

// The header's rules: layout empty, "lines" or "table"; at most 12 fields; each label
// non-empty and at most 60 characters after trimming, without a line feed; each value at
// most 500 characters. Lengths count code points.
std::expected<void, std::string> validate_template_header(const TemplateHeader& header);

}  // namespace velmora::summary
