// Reads a template document's JSON text into the records of template.h, under the
// document's rules: unknown keys are skipped, a duplicate key, a value of the wrong type,
// a missing required key and any text around the object but JSON white space fail.
// Internal to the template subsystem; callers use `parse_template`.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "summary/templates/template.h"

namespace velmora::summary {

// The template as written, not yet validated; or the reader's description of the
// problem with its line and column ("missing field `sections` at line 9 column 1").
std::expected<Template, std::string> read_template_document(std::string_view text);

}  // namespace velmora::summary
