/*
 * Checks `parse_template` and `validate_template_header` against documents and the error texts
 * they must give. Small builders assemble the JSON: `section_json` makes a section, `doc` wraps
 * sections in a valid name and description, and the helpers for columns and headers return
 * fragments that begin with a comma and go in before a closing brace. Since the defaults are
 * valid, a case can spoil one detail and leave the rest sound. One table covers the rules and a
 * second the position of reader errors. The remaining tests compare parsed values and call the
 * header check directly.
 */
#include "summary/templates/template.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/json.h"

namespace velmora::summary {
namespace {

using core::Json;

// `piece` may be several bytes long, so the result has `n` characters but not always `n` bytes: 60
// Cyrillic letters take 120 bytes in UTF-8. The length cases depend on that difference. Zero gives
// an empty string.
std::string repeated_text(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A JSON string literal of `text`.
std::string quoted(std::string_view text) { return core::dump_json(Json(std::string(text))); }

// Title and format pass through `quoted`, so quotes or line feeds in them stay valid JSON. `extra`
// is pasted in raw before the closing brace and must bring its own leading comma, as `columns`
// does.
std::string section_json(std::string_view title = "T", std::string_view format = "list", std::string extra = "") {
  return "{\"title\": " + quoted(title) + ", \"instruction\": \"I\", \"format\": " + quoted(format) + extra + "}";
}

// Makes the names C0, C1 and so on, so `columns(9)` ends with C8 and is one over the limit of
// eight. The names are valid in themselves, which leaves the count as the one thing tested.
std::string columns(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("C" + std::to_string(i));
  return ", \"columns\": " + core::dump_json(Json(names));
}

// `sections` is the inside of the array, with several sections joined by commas; an empty string
// gives an empty array. `extra` lands at the top level after the array, where a header belongs.
std::string doc(std::string sections, std::string extra = "") {
  return "{\"name\": \"N\", \"description\": \"D\", \"sections\": [" + sections + "]" + extra + "}";
}

// Gives each field the value "v" and writes the layout explicitly. Labels may repeat: the limit
// cases use 12 and 13 copies of "L", and the 12 pass, so equal labels are allowed.
std::string header_with_labels(const std::vector<std::string>& labels, std::string_view layout = "lines") {
  Json fields = Json::array();
  for (const auto& label : labels) fields.push_back(Json{{"label", label}, {"value", "v"}});
  return ", \"header\": " + core::dump_json(Json{{"layout", layout}, {"fields", fields}});
}

// Leaves the layout out, so the cases that pass with this header also show that the key is
// optional.
std::string header_field(std::string_view label, std::string_view value) {
  return ", \"header\": {\"fields\": [{\"label\": " + quoted(label) + ", \"value\": " + quoted(value) + "}]}";
}

// Every rule of the format, one case each: `error` empty means the document passes. A
// message ending in " at" must be followed by the reader's line and column.
TEST(ParseTemplate, AcceptsAndRefusesAsTheFormatSays) {
  // Shared end of the invalid-format messages. The format is matched exactly, without trimming or
  // folding case, so "List" and " list" both fail and are quoted as written.
  const std::string kFormat = ". Must be 'paragraph', 'list', 'string', or 'table'";
  // `what` is printed with a failed check, since the JSON alone would not tell which rule a case
  // is about.
  struct Case {
    std::string what;
    std::string json;
    std::string error;
  };
  // Blank text counts as empty for header labels and column names, but not for the name,
  // description, title or instruction. Section numbers start at 0, so the third section is
  // "Section 2". The limit of eight columns holds for a list too. Header limits count characters,
  // not bytes, and labels are measured trimmed: 60 letters inside spaces pass. Null stands for
  // absent in `header` and the item formats, but is a type error for `columns`, `layout` and
  // `value`. Unknown keys are ignored, while a repeated known key is refused.
  const std::vector<Case> cases = {
      {"minimal", doc(section_json()), ""},
      {"texts of spaces are not empty",
       "{\"name\": \"   \", \"description\": \"   \", \"sections\": [{\"title\": \"   \", \"instruction\": \"   \", "
       "\"format\": \"list\"}]}",
       ""},
      {"white space around the object", " \t\r\n" + doc(section_json()) + "\r\n\t ", ""},
      {"empty name", "{\"name\": \"\", \"description\": \"D\", \"sections\": [" + section_json() + "]}",
       "Template name cannot be empty"},
      {"empty name and no sections: the first failure only", "{\"name\": \"\", \"description\": \"D\", \"sections\": []}",
       "Template name cannot be empty"},
      {"empty description", "{\"name\": \"N\", \"description\": \"\", \"sections\": [" + section_json() + "]}",
       "Template description cannot be empty"},
      {"no sections", doc(""), "Template must have at least one section"},
      {"empty title in the third section", doc(section_json("A") + "," + section_json("B") + "," + section_json("")),
       "Section 2 has empty title"},
      {"empty title in the first section", doc(section_json("") + "," + section_json("")), "Section 0 has empty title"},
      {"empty instruction", doc("{\"title\": \"Plan\", \"instruction\": \"\", \"format\": \"list\"}"),
       "Section 'Plan' has empty instruction"},
      {"format with a capital", doc(section_json("T", "List")), "Section 'T' has invalid format 'List'" + kFormat},
      {"format with a leading space", doc(section_json("T", " list")), "Section 'T' has invalid format ' list'" + kFormat},
      {"each format", doc(section_json("a", "paragraph") + "," + section_json("b", "list") + "," + section_json("c", "string") + "," +
                          section_json("d", "table", columns(1))),
       ""},
      {"table without columns", doc(section_json("Tbl", "table")), "Table section 'Tbl' needs at least one column"},
      {"table with an empty columns list", doc(section_json("Tbl", "table", ", \"columns\": []")),
       "Table section 'Tbl' needs at least one column"},
      {"list without columns", doc(section_json("T", "list")), ""},
      {"list with nine columns", doc(section_json("T", "list", columns(9))), "Section 'T' can have at most 8 columns"},
      {"table with nine columns", doc(section_json("T", "table", columns(9))), "Section 'T' can have at most 8 columns"},
      {"eight columns", doc(section_json("T", "list", columns(8))), ""},
      {"column with spaces around a word", doc(section_json("T", "table", ", \"columns\": [\"  Owner  \"]")), ""},
      {"column ending in a line feed", doc(section_json("T", "table", ", \"columns\": [\"Owner\\n\"]")),
       "Section 'T' has an invalid column name 'Owner\n'"},
      {"column with a bar", doc(section_json("T", "table", ", \"columns\": [\"a|b\"]")),
       "Section 'T' has an invalid column name 'a|b'"},
      {"column of spaces", doc(section_json("T", "table", ", \"columns\": [\"ok\", \"   \"]")),
       "Section 'T' has an invalid column name '   '"},
      {"null columns", doc(section_json("T", "list", ", \"columns\": null")),
       "Failed to parse template JSON: invalid type: null, expected a sequence at"},
      {"null item formats", doc(section_json("T", "list", ", \"item_format\": null, \"example_item_format\": null")), ""},
      {"header with no fields", doc(section_json(), ", \"header\": {\"fields\": []}"), ""},
      {"header without fields", doc(section_json(), ", \"header\": {\"layout\": \"lines\"}"),
       "Failed to parse template JSON: missing field `fields` at"},
      {"null header", doc(section_json(), ", \"header\": null"), ""},
      {"empty layout", doc(section_json(), ", \"header\": {\"layout\": \"\", \"fields\": []}"), ""},
      {"table layout", doc(section_json(), ", \"header\": {\"layout\": \"table\", \"fields\": []}"), ""},
      {"layout with a capital", doc(section_json(), ", \"header\": {\"layout\": \"Lines\", \"fields\": []}"),
       "Header has invalid layout 'Lines'. Must be 'lines' or 'table'"},
      {"null layout", doc(section_json(), ", \"header\": {\"layout\": null, \"fields\": []}"),
       "Failed to parse template JSON: invalid type: null, expected a string at"},
      {"twelve header fields", doc(section_json(), header_with_labels(std::vector<std::string>(12, "L"))), ""},
      {"thirteen header fields", doc(section_json(), header_with_labels(std::vector<std::string>(13, "L"))),
       "Header can have at most 12 fields"},
      {"label of spaces", doc(section_json(), header_field("   ", "v")), "Header field has empty label"},
      {"label of 60 characters", doc(section_json(), header_field(repeated_text("a", 60), "v")), ""},
      {"label of 61 characters", doc(section_json(), header_field(repeated_text("a", 61), "v")),
       "Header label '" + repeated_text("a", 61) + "' is too long"},
      {"label of 60 Cyrillic letters", doc(section_json(), header_field(repeated_text("ж", 60), "v")), ""},
      {"label of 61 Cyrillic letters", doc(section_json(), header_field(repeated_text("ж", 61), "v")),
       "Header label '" + repeated_text("ж", 61) + "' is too long"},
      {"label of 60 characters inside spaces", doc(section_json(), header_field("  " + repeated_text("a", 60) + " ", "v")), ""},
      {"label holding a line feed", doc(section_json(), header_field(" Due\ndate ", "v")),
       "Header label 'Due\ndate' is too long"},
      {"value of 500 characters", doc(section_json(), header_field("Date", repeated_text("é", 500))), ""},
      {"value of 501 characters", doc(section_json(), header_field(" Date ", repeated_text("é", 501))),
       "Header value for 'Date' is too long"},
      {"null value", doc(section_json(), ", \"header\": {\"fields\": [{\"label\": \"L\", \"value\": null}]}"),
       "Failed to parse template JSON: invalid type: null, expected a string at"},
      {"field without value", doc(section_json(), ", \"header\": {\"fields\": [{\"label\": \"L\"}]}"), ""},
      {"field without label", doc(section_json(), ", \"header\": {\"fields\": [{\"value\": \"v\"}]}"),
       "Failed to parse template JSON: missing field `label` at"},
      {"byte-order mark", "\xEF\xBB\xBF" + doc(section_json()), "Failed to parse template JSON: expected value at"},
      {"unknown keys at every level",
       "{\"x\": [1, {\"y\": null}], \"name\": \"N\", \"description\": \"D\", \"sections\": [{\"title\": \"T\", "
       "\"instruction\": \"I\", \"format\": \"list\", \"hint\": 5}], \"header\": {\"fields\": [{\"label\": \"L\", "
       "\"colour\": true}], \"style\": {}}}",
       ""},
      {"a second name", "{\"name\": \"N\", \"name\": \"M\", \"description\": \"D\", \"sections\": [" + section_json() + "]}",
       "Failed to parse template JSON: duplicate field `name` at"},
      {"text after the object", doc(section_json()) + " x", "Failed to parse template JSON: trailing characters at"},
      {"a second object", doc(section_json()) + doc(section_json()), "Failed to parse template JSON: trailing characters at"},
      {"name of the wrong type", "{\"name\": 5, \"description\": \"D\", \"sections\": [" + section_json() + "]}",
       "Failed to parse template JSON: invalid type: integer `5`, expected a string at"},
      {"sections of the wrong type", "{\"name\": \"N\", \"description\": \"D\", \"sections\": {}}",
       "Failed to parse template JSON: invalid type: map, expected a sequence at"},
      {"a section that is not an object", doc("\"Summary\""),
       "Failed to parse template JSON: invalid type: string \"Summary\", expected struct TemplateSection at"},
      {"missing format", doc("{\"title\": \"T\", \"instruction\": \"I\"}"),
       "Failed to parse template JSON: missing field `format` at"},
      {"missing sections", "{\"name\": \"N\", \"description\": \"D\"}",
       "Failed to parse template JSON: missing field `sections` at"},
      {"not an object", "[]", "Failed to parse template JSON: invalid type: sequence, expected struct Template at"},
      {"not JSON", "<template/>", "Failed to parse template JSON: expected value at"},
      {"empty text", "", "Failed to parse template JSON: EOF while parsing a value at"},
  };
  const std::regex position(" line [0-9]+ column [0-9]+$");
  for (const auto& c : cases) {
    auto parsed = parse_template(c.json);
    // An accepted document holds no error to compare, so the loop goes on to the next case before
    // the checks that read one.
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.what << ": " << (parsed ? "" : parsed.error());
      continue;
    }
    // Reading the error of a result that holds a value is undefined, so a document wrongly
    // accepted ends the test here. A wrong message below is only noted and the loop continues.
    ASSERT_FALSE(parsed.has_value()) << c.what << " should fail with: " << c.error;
    // Errors from the JSON reader carry a position and are compared by their start. Errors from
    // the template rules carry none and must match in full.
    if (c.error.ends_with(" at")) {
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << c.what << ": " << parsed.error();
      EXPECT_TRUE(std::regex_search(parsed.error().substr(c.error.size()), position)) << c.what << ": " << parsed.error();
    } else {
      EXPECT_EQ(parsed.error(), c.error) << c.what;
    }
  }
}

// Lines and columns count from 1. In the third case, two spaces, the 13 characters of the quoted
// key, a colon and a space come before the 5, which puts it at column 18.
TEST(ParseTemplate, ParseFailuresNameLineAndColumn) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      // A missing key is reported where its object closes.
      {"{\n  \"name\": \"N\",\n  \"description\": \"D\"\n}", "missing field `sections` at line 4 column 1"},
      {"{\"name\": \"N\", \"description\": \"D\", \"sections\": [\n  {\"title\": \"T\",\n   \"format\": \"list\"}\n]}",
       "missing field `instruction` at line 3 column 20"},
      // A wrong value is reported where it starts.
      {"{\n  \"name\": \"N\",\n  \"description\": 5\n}", "invalid type: integer `5`, expected a string at line 3 column 18"},
      {"{\"name\": \"N\", \"description\": \"D\", \"sections\": [{\"title\": \"T\", \"instruction\": \"I\", \"format\": "
       "\"list\",\n \"columns\": [\"a\", null]}]}",
       "invalid type: null, expected a string at line 2 column 19"},
      {"{\"name\": \"N\",\n\"name\": \"M\"}", "duplicate field `name` at line 2 column 6"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"name\": \"N\", \"description\": \"D\", \"sections\": []}\n}", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_template(c.json);
    ASSERT_FALSE(parsed.has_value()) << c.json;
    // The common start is added here, so the table holds just the reader's own message and
    // position.
    EXPECT_EQ(parsed.error(), "Failed to parse template JSON: " + c.error) << c.json;
  }
}

// Trimming serves the checks alone. A label such as "  Date  " is measured without its spaces but
// stored with them, and a column name likewise, so what the user typed is not altered.
TEST(ParseTemplate, KeepsEveryTextAsWritten) {
  // In a raw string the `\t` stays a backslash and a letter, so it is the JSON reader that turns
  // it into a tab. The document also leaves out some optional keys and adds an unknown one.
  std::string json = R"({
  "name": " Weekly ",
  "description": "Notes\twith a tab",
  "sections": [
    {"title": " Risks ", "instruction": "List them ", "format": "table", "columns": ["  Owner  ", "Risk"],
     "item_format": " | a | ", "ignored": [1, 2]},
    {"title": "Notes", "instruction": "Anything", "format": "paragraph", "example_item_format": "- e.g."}
  ],
  "header": {"layout": "table", "fields": [{"label": "  Date  ", "value": " {{date}} "}, {"label": "Who"}]}
})";
  auto parsed = parse_template(json);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Shows what absent keys become: no columns give an empty list, a field without a value gets an
  // empty string, and a missing item format stays unset instead of turning into empty text. The
  // unknown `ignored` key leaves no trace.
  Template expected{
      .name = " Weekly ",
      .description = "Notes\twith a tab",
      .sections = {{.title = " Risks ",
                    .instruction = "List them ",
                    .format = "table",
                    .columns = {"  Owner  ", "Risk"},
                    .item_format = " | a | ",
                    .example_item_format = std::nullopt},
                   {.title = "Notes",
                    .instruction = "Anything",
                    .format = "paragraph",
                    .columns = {},
                    .item_format = std::nullopt,
                    .example_item_format = "- e.g."}},
      .header = TemplateHeader{.layout = "table", .fields = {{"  Date  ", " {{date}} "}, {"Who", ""}}},
  };
  EXPECT_EQ(*parsed, expected);

  // A null header ends up the same as one left out, so later code has a single case to test for. A
  // header with an empty field list is different and counts as present.
  auto no_header = parse_template(doc(section_json(), ", \"header\": null"));
  ASSERT_TRUE(no_header.has_value());
  EXPECT_FALSE(no_header->header.has_value());
  // Null item formats are likewise unset, not empty strings.
  auto null_formats = parse_template(doc(section_json("T", "list", ", \"item_format\": null, \"example_item_format\": null")));
  ASSERT_TRUE(null_formats.has_value());
  EXPECT_FALSE(null_formats->sections[0].item_format.has_value());
  EXPECT_FALSE(null_formats->sections[0].example_item_format.has_value());
}

// The header check also works on a header built in code, with no JSON involved, and gives the same
// messages without a position.
TEST(ValidateTemplateHeader, ChecksLayoutCountLabelsAndValues) {
  // An empty layout and an empty field list are both valid, so a default header passes.
  EXPECT_TRUE(validate_template_header({.layout = "", .fields = {}}));
  EXPECT_EQ(validate_template_header({.layout = "grid", .fields = {}}).error(),
            "Header has invalid layout 'grid'. Must be 'lines' or 'table'");
  // Tested trimmed: a label of 60 letters inside white space of every kind passes.
  EXPECT_TRUE(validate_template_header({.layout = "lines", .fields = {{"\u3000\t" + repeated_text("x", 60) + "\u00A0", ""}}}));
  // U+2003 is an em space. Trimming covers Unicode white space and not just ASCII, so this label
  // is empty once trimmed.
  EXPECT_EQ(validate_template_header({.layout = "lines", .fields = {{"\u2003", "v"}}}).error(), "Header field has empty label");
}

}  // namespace
}  // namespace velmora::summary
