/*
 * Builds a `Template` from JSON text and reports a mismatch with its line and column.
 * `read_template_document` parses the text, which also fills a table of positions, and a `Decoder`
 * then walks the parsed tree from the top object down to its strings. Each read method gets the
 * path of its value in `at`, fills its output argument and returns false at the first failure,
 * after the message has been put in `error_`. Only shape is checked here; rules such as non-empty
 * titles belong to `parse_template`.
 */
#include "summary/templates/template_json.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"

namespace velmora::summary {
namespace {

using core::Json;
using core::JsonPositions;

// Decodes one document, keeping the first failure. Members are visited in document
// order, so the first wrong value in the text is the one reported; a missing required
// key is reported where its object closes.
class Decoder {
 public:
  // Keeps a reference, so `positions` must outlive the decoder.
  explicit Decoder(const JsonPositions& positions) : positions_(positions) {}

  // Meaningful only after a read has returned false; until then it is empty.
  const std::string& error() const { return error_; }

  bool read_template(const Json& json, Template& out) {
    if (!expect_object(json, "", "struct Template")) return false;
    // These record that a key was seen, not what it held: an empty "name" passes here and is
    // refused by `parse_template`. Other keys match no branch and are ignored.
    bool name = false, description = false, sections = false;
    for (auto it = json.begin(); it != json.end(); ++it) {
      const std::string& key = it.key();
      std::string at = JsonPositions::member("", key);
      if (key == "name") {
        if (!read_string(it.value(), at, out.name)) return false;
        name = true;
      } else if (key == "description") {
        if (!read_string(it.value(), at, out.description)) return false;
        description = true;
      } else if (key == "sections") {
        if (!read_sections(it.value(), at, out.sections)) return false;
        sections = true;
      } else if (key == "header") {
        // Leaves `out.header` as none, while any other value that is not an object is an error.
        if (it.value().is_null()) continue;
        TemplateHeader header;
        if (!read_header(it.value(), at, header)) return false;
        out.header = std::move(header);
      }
    }
    // Runs after the whole object is read, so a wrong type is reported before a missing key:
    // {"name": 5} complains about the number, not about the absent "sections". With several keys
    // missing, `&&` stops at the first, so {} reports "name".
    return require(name, "name", "") && require(description, "description", "") && require(sections, "sections", "");
  }

 private:
  bool read_sections(const Json& json, const std::string& at, std::vector<TemplateSection>& out) {
    // An empty array passes and counts as present; `parse_template` then asks for at least one
    // section.
    if (!expect_array(json, at)) return false;
    for (std::size_t i = 0; i < json.size(); ++i) {
      TemplateSection section;
      if (!read_section(json[i], JsonPositions::element(at, i), section)) return false;
      out.push_back(std::move(section));
    }
    return true;
  }

  bool read_section(const Json& json, const std::string& at, TemplateSection& out) {
    if (!expect_object(json, at, "struct TemplateSection")) return false;
    bool title = false, instruction = false, format = false;
    for (auto it = json.begin(); it != json.end(); ++it) {
      const std::string& key = it.key();
      std::string member = JsonPositions::member(at, key);
      if (key == "title") {
        if (!read_string(it.value(), member, out.title)) return false;
        title = true;
      } else if (key == "instruction") {
        if (!read_string(it.value(), member, out.instruction)) return false;
        instruction = true;
      } else if (key == "format") {
        if (!read_string(it.value(), member, out.format)) return false;
        format = true;
      } else if (key == "columns") {
        // Optional, but not nullable: absent leaves the list empty, while null fails as not being
        // an array.
        if (!read_string_list(it.value(), member, out.columns)) return false;
      } else if (key == "item_format") {
        if (!read_optional_string(it.value(), member, out.item_format)) return false;
      } else if (key == "example_item_format") {
        if (!read_optional_string(it.value(), member, out.example_item_format)) return false;
      }
    }
    return require(title, "title", at) && require(instruction, "instruction", at) && require(format, "format", at);
  }

  bool read_header(const Json& json, const std::string& at, TemplateHeader& out) {
    if (!expect_object(json, at, "struct TemplateHeader")) return false;
    bool fields = false;
    for (auto it = json.begin(); it != json.end(); ++it) {
      const std::string& key = it.key();
      std::string member = JsonPositions::member(at, key);
      if (key == "layout") {
        // May be absent, which leaves the layout empty; the word itself is checked later by
        // `validate_template_header`.
        if (!read_string(it.value(), member, out.layout)) return false;
      } else if (key == "fields") {
        if (!expect_array(it.value(), member)) return false;
        for (std::size_t i = 0; i < it.value().size(); ++i) {
          HeaderField field;
          if (!read_field(it.value()[i], JsonPositions::element(member, i), field)) return false;
          out.fields.push_back(std::move(field));
        }
        fields = true;
      }
    }
    return require(fields, "fields", at);
  }

  bool read_field(const Json& json, const std::string& at, HeaderField& out) {
    if (!expect_object(json, at, "struct HeaderField")) return false;
    bool label = false;
    for (auto it = json.begin(); it != json.end(); ++it) {
      const std::string& key = it.key();
      std::string member = JsonPositions::member(at, key);
      if (key == "label") {
        if (!read_string(it.value(), member, out.label)) return false;
        label = true;
      } else if (key == "value") {
        // Absent leaves an empty value; null is a type error, since `read_string` takes nothing
        // but strings.
        if (!read_string(it.value(), member, out.value)) return false;
      }
    }
    return require(label, "label", at);
  }

  bool read_string(const Json& json, const std::string& at, std::string& out) {
    // No conversion is made: the number 5 is refused, not read as "5".
    if (!json.is_string()) return type_error(json, at, "a string");
    out = json.get<std::string>();
    return true;
  }

  // Absent and null both mean none.
  bool read_optional_string(const Json& json, const std::string& at, std::optional<std::string>& out) {
    if (json.is_null()) {
      out.reset();
      return true;
    }
    std::string text;
    if (!read_string(json, at, text)) return false;
    out = std::move(text);
    return true;
  }

  bool read_string_list(const Json& json, const std::string& at, std::vector<std::string>& out) {
    if (!expect_array(json, at)) return false;
    out.clear();
    for (std::size_t i = 0; i < json.size(); ++i) {
      std::string text;
      if (!read_string(json[i], JsonPositions::element(at, i), text)) return false;
      out.push_back(std::move(text));
    }
    return true;
  }

  bool expect_object(const Json& json, const std::string& at, std::string_view expected) {
    // `type_error` returns false, so the whole expression is false exactly when the type is wrong
    // and the message is set.
    return json.is_object() || type_error(json, at, expected);
  }
  bool expect_array(const Json& json, const std::string& at) {
    return json.is_array() || type_error(json, at, "a sequence");
  }

  bool type_error(const Json& json, const std::string& at, std::string_view expected) {
    // `at` is the key into the recorded positions, so it must be built with
    // `JsonPositions::member` and `JsonPositions::element`, with "" for the top object.
    error_ = fmt::format("invalid type: {}, expected {}{}", core::describe_json_value(json), expected,
                         core::describe_json_position(positions_.start_of(at)));
    return false;
  }

  // A required key that the object at `at` lacks, reported at its closing brace.
  bool require(bool present, std::string_view key, const std::string& at) {
    if (present) return true;
    error_ = fmt::format("missing field `{}`{}", key, core::describe_json_position(positions_.end_of(at)));
    return false;
  }

  const JsonPositions& positions_;
  std::string error_;
};

}  // namespace

std::expected<Template, std::string> read_template_document(std::string_view text) {
  JsonPositions positions;
  auto json = core::parse_json(text, {.positions = &positions});
  if (!json) return std::unexpected(std::move(json.error().message));
  Decoder decoder(positions);
  Template out;
  // A partly filled `out` is dropped here, so callers see a whole document or an error.
  if (!decoder.read_template(*json, out)) return std::unexpected(decoder.error());
  return out;
}

}  // namespace velmora::summary
