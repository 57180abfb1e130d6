// A summary template: the named list of sections that lays out a meeting's notes, and
// an optional block of label/value lines placed above them. Templates are JSON
// documents; every text in these records is kept exactly as the document wrote it.
#pragma once

#include <optional>
#include <string>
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

}  // namespace velmora::summary
