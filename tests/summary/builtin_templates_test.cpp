/*
 * Checks the built-in summary templates against a hand-written table of what they should hold,
 * against literal text, against their JSON files in the source tree, and through lookup by id. The
 * table lists headings, and a small helper turns them into the stored table text, so parsed item
 * formats can be compared as whole strings. The order of the templates counts as well: the table
 * is matched position by position, and the lookup test expects standard_meeting at index 1. A
 * change to a template's wording, layout, section order or id therefore usually has to be made
 * here too.
 */
#include "summary/templates/builtin_templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "summary/templates/template.h"
#include "support/temp_dir.h"

namespace velmora::summary {
namespace {

// The stored form of an item format: a header row of bold headings (plain ones as
// given) and a row of "---" cells.
std::string table_format(const std::vector<std::string>& headings, const std::string& plain = "") {
  // Both rows start with the opening bar and gain one closed cell per heading, so they end with
  // equal cell counts. For Owner and Impact with Impact plain, the result is "| **Owner** | Impact
  // |", a line feed, then "| --- | --- |".
  std::string top = "|", rule = "|";
  for (const auto& h : headings) {
    // The match is by text, not position, so a heading equal to plain loses its bold wherever it
    // stands. The default empty string leaves all non-empty headings bold.
    top += " " + (h == plain ? h : "**" + h + "**") + " |";
    rule += " --- |";
  }
  // One line feed joins the rows and none follows the second; the results are compared as exact
  // strings, so a trailing one would fail.
  return top + "\n" + rule;
}

// An empty heading list means the format must be absent from the parsed section, not present with
// no columns. Instructions have no field here, because the table test only requires them to be
// non-empty.
struct ExpectedSection {
  std::string title;
  std::string format;
  std::vector<std::string> item;     // headings of item_format, if any
  std::vector<std::string> example;  // headings of example_item_format, if any
};

// Sections are listed in the order the parsed template must give them, since they are compared by
// index.
struct ExpectedTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::vector<ExpectedSection> sections;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for callers.
const std::vector<ExpectedTemplate>& expected_templates() {
  static const std::vector<ExpectedTemplate> kExpected = {
      {"daily_standup",
       "Daily Standup",
       "Time-boxed daily updates for engineering/product teams.",
       {{"Date", "string", {}, {}},
        {"Attendees", "list", {}, {}},
        {"Yesterday", "list", {}, {"Owner", "Completed Work"}},
        {"Today", "list", {}, {"Owner", "Planned Work"}},
        {"Blockers", "list", {"Owner", "Blocker", "Impact"}, {}},
        {"Notes", "paragraph", {}, {}}}},
      {"standard_meeting",
       "Standard Meeting Notes",
       "A standard template for general meetings, focusing on key outcomes and actions.",
       {{"Summary", "paragraph", {}, {}},
        {"Key Decisions", "list", {}, {}},
        {"Action Items", "list", {}, {}},
        {"Critical Deadlines", "list", {}, {}},
        {"Discussion Highlights", "paragraph", {}, {}}}},
      {"project_sync",
       "Project Sync / Status Update",
       "Weekly or bi-weekly project status meeting focusing on milestones and risks.",
       {{"Meeting Date & Time", "string", {}, {}},
        {"Attendees", "list", {}, {}},
        {"Milestones & Status", "list", {"Milestone", "Status", "ETA"}, {}},
        {"Progress Summary", "paragraph", {}, {}},
        {"Top Risks & Mitigations", "list", {"Risk", "Impact", "Mitigation", "Owner"}, {}},
        {"Key Decisions", "list", {"Decision", "Rationale", "Timestamp"}, {}},
        {"Action Items", "list", {"Owner", "Task", "Due Date", "Priority", "Status"}, {}},
        {"Related Documents", "list", {"Document Title", "URL", "Type"}, {}}}},
      {"retrospective",
       "Retrospective (Agile)",
       "Sprint retrospective template for continuous improvement.",
       {{"Sprint", "string", {}, {}},
        {"Attendance", "list", {}, {}},
        {"Start Doing", "list", {"Idea", "Proposer"}, {}},
        {"Stop Doing", "list", {"Practice", "Reason"}, {}},
        {"Continue Doing", "list", {"Practice", "Notes"}, {}},
        {"Action Items", "list", {"Owner", "Task", "Due Date", "Success Metric"}, {}},
        {"Notes & Votes", "paragraph", {}, {}}}},
      {"sales_marketing_client_call",
       "Client / Sales Meeting",
       "Capture client goals, deliverables, and next steps.",
       {{"Meeting Metadata", "string", {}, {}},
        {"Attendees", "list", {}, {}},
        {"Client Goals & Success Criteria", "paragraph", {}, {}},
        {"Agreed Deliverables", "list", {"Deliverable", "Owner", "Due Date"}, {}},
        {"Commercial Terms Discussed", "paragraph", {}, {}},
        {"Risks & Concerns", "list", {"Concern", "Impact", "Owner"}, {}},
        {"Next Steps", "list", {"Owner", "Action", "Due Date"}, {}}}},
      {"psychatric_session",
       "Psychiatric Session Note (SOAP + AI Hybrid)",
       "AI-assisted psychiatric progress note template based on SOAP, with clinical metadata and AI summary.",
       {{"Session Metadata", "string", {}, {}},
        {"AI Session Summary", "paragraph", {}, {}},
        {"Subjective (S)", "paragraph", {}, {}},
        {"Objective (O)", "paragraph", {}, {}},
        {"Assessment (A)", "paragraph", {}, {}},
        {"Plan (P)", "list", {"Intervention", "Owner", "Frequency", "Follow-up Date"}, {}},
        {"Medications", "list", {"Medication", "Dose", "Route", "Start/Change Date"}, {}},
        {"Diagnoses (DSM/ICD)", "list", {"Code", "System", "Diagnosis"}, {}},
        {"Safety & Risk Management", "paragraph", {}, {}},
        {"Next Appointment", "string", {}, {}},
        {"Audit Trail", "paragraph", {}, {}}}},
  };
  return kExpected;
}

TEST(BuiltinTemplates, SixTemplatesParseToTheirNamesSectionsAndFormats) {
  auto table = builtin_templates();
  const auto& expected = expected_templates();
  // Fatal, because the loop below indexes the built-in table by the expected positions and must
  // not run past its end.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& want = expected[i];
    // An id out of place stops the test here, before the remaining checks would compare two
    // different templates.
    ASSERT_EQ(table[i].id, want.id) << "position " << i;
    auto parsed = parse_template(table[i].json);
    // The message is evaluated only when the assertion fails, so error() is called only if there
    // is no parsed value.
    ASSERT_TRUE(parsed.has_value()) << want.id << ": " << parsed.error();
    EXPECT_EQ(parsed->name, want.name) << want.id;
    EXPECT_EQ(parsed->description, want.description) << want.id;
    EXPECT_FALSE(parsed->header.has_value()) << want.id;
    ASSERT_EQ(parsed->sections.size(), want.sections.size()) << want.id;
    for (std::size_t s = 0; s < want.sections.size(); ++s) {
      const auto& got = parsed->sections[s];
      const auto& ws = want.sections[s];
      std::string where = want.id + " section " + std::to_string(s);
      EXPECT_EQ(got.title, ws.title) << where;
      EXPECT_EQ(got.format, ws.format) << where;
      EXPECT_FALSE(got.instruction.empty()) << where;
      EXPECT_TRUE(got.columns.empty()) << where;
      // Presence is checked in both directions. Yesterday has no item headings but two example
      // headings, so its item_format must be missing and its example_item_format must be set.
      EXPECT_EQ(got.item_format.has_value(), !ws.item.empty()) << where;
      EXPECT_EQ(got.example_item_format.has_value(), !ws.example.empty()) << where;
      // The one plain heading of all: "Impact" of daily_standup's "Blockers".
      std::string plain = want.id == "daily_standup" && ws.title == "Blockers" ? "Impact" : "";
      // The presence checks above are not fatal, so the format may still be missing here and must
      // be tested before it is dereferenced.
      if (got.item_format) {
        EXPECT_EQ(*got.item_format, table_format(ws.item, plain)) << where;
      }
      if (got.example_item_format) {
        EXPECT_EQ(*got.example_item_format, table_format(ws.example)) << where;
      }
    }
  }
}

// These literals bypass table_format, so a mistake in that helper cannot hide a matching one in
// the templates.
TEST(BuiltinTemplates, ItemFormatsAndInstructionsHoldTheirExactText) {
  auto standup = parse_template(*find_builtin_template("daily_standup"));
  ASSERT_TRUE(standup.has_value());
  // Sections are picked by index from zero: 4 is Blockers, 2 is Yesterday and 0 is Date.
  // Reordering the template moves these checks to other sections.
  EXPECT_EQ(standup->sections[4].item_format, "| **Owner** | **Blocker** | Impact |\n| --- | --- | --- |");
  EXPECT_EQ(standup->sections[2].example_item_format, "| **Owner** | **Completed Work** |\n| --- | --- |");
  EXPECT_EQ(standup->sections[0].instruction, "YYYY-MM-DD");

  auto standard = parse_template(*find_builtin_template("standard_meeting"));
  ASSERT_TRUE(standard.has_value());
  // Index 2 is Action Items and index 3, used further down, is Critical Deadlines. The reference
  // points into standard and is valid only as long as it lives.
  const std::string& action = standard->sections[2].instruction;
  EXPECT_TRUE(action.starts_with(
      "List concrete tasks as bullets. Each bullet starts with a verb, includes the owner if mentioned, and ends with "
      "the relevant [mm:ss\u2013mm:ss] timestamp range from the transcript (start of discussion \u2192 resolution). If "
      "no owner is named in the transcript, prefix the bullet with \"Unassigned: \" instead of guessing or omitting "
      "the item. Do not duplicate items already listed under Key Decisions.\n\nExample bullet:\n- "))
      << action;
  EXPECT_TRUE(action.ends_with(" [00:31\u201301:47]")) << action;
  // The 16 is the length of "Example bullet:" plus its line feed, so the search starts at the
  // bullet itself. Finding no further line feed proves that the example is a single line and that
  // nothing follows it.
  EXPECT_EQ(action.find('\n', action.find("Example bullet:\n") + 16), std::string::npos) << "one example bullet";
  EXPECT_EQ(standard->sections[3].instruction,
            "Time-bound commitments mentioned in the meeting. Format each as 'Description by Date [mm:ss]'. Use "
            "bullets. If none, write 'None noted in this section.'");
}

TEST(BuiltinTemplates, TextsAreTheSourceFilesInTheirOwnLayout) {
  for (const auto& builtin : builtin_templates()) {
    std::string id(builtin.id);
    // The file is read when the test runs, so the source tree must still be at the path compiled
    // in through VELMORA_SOURCE_DIR.
    auto file = std::filesystem::path(VELMORA_SOURCE_DIR) / "src/summary/templates/builtin" / (id + ".json");
    EXPECT_EQ(velmora::testing::read_file(file), builtin.json) << id << " is not embedded byte for byte";
    // Two-space indent, keys in the document's order, a final line feed: the text is
    // its own pretty form.
    auto json = core::parse_json(builtin.json);
    ASSERT_TRUE(json.has_value()) << id;
    // The printed form lacks the final line feed, so it is added before comparing. Spacing or
    // escaping that the printer would not produce itself fails here, even if the JSON means the
    // same.
    EXPECT_EQ(core::dump_json_pretty(*json) + "\n", builtin.json) << id;
    std::vector<std::string> keys;
    for (auto it = json->begin(); it != json->end(); ++it) keys.push_back(it.key());
    // Sorted keys would put description first, so this also needs the parser to keep document
    // order. Equality of the whole list rules out further top-level keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "sections"})) << id;
    for (const auto& section : (*json)["sections"]) {
      std::vector<std::string> section_keys;
      for (auto it = section.begin(); it != section.end(); ++it) section_keys.push_back(it.key());
      // Fatal, because the next check forms an iterator three past the beginning, which a shorter
      // list does not have.
      ASSERT_GE(section_keys.size(), 3u) << id;
      // Only the first three keys are fixed; a section may carry more after them, such as its item
      // formats.
      EXPECT_EQ(std::vector<std::string>(section_keys.begin(), section_keys.begin() + 3),
                (std::vector<std::string>{"title", "instruction", "format"}))
          << id;
    }
    // The text handed out (and exported) parses back to the same template.
    auto once = parse_template(builtin.json);
    ASSERT_TRUE(once.has_value()) << id;
    // The earlier assertion showed that once holds a template, so equality here also means that
    // the second parse succeeded.
    EXPECT_EQ(parse_template(core::dump_json_pretty(*json)), once) << id;
  }
}

TEST(BuiltinTemplates, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(find_builtin_template("standard_meeting"), builtin_templates()[1].json);
  // Ties the default id to the standard_meeting text, so choosing another default template must
  // change this line as well.
  EXPECT_EQ(find_builtin_template(kDefaultTemplateId), builtin_templates()[1].json);
  EXPECT_TRUE(find_builtin_template("psychatric_session").has_value());
  // Near misses that must find nothing: another spelling, other case, a trailing space, an empty
  // id and a mere prefix. Lookup therefore may not trim, fold case or match partially.
  for (const char* id : {"psychiatric_session", "Standard_Meeting", "standard_meeting ", "", "standard"}) {
    EXPECT_FALSE(find_builtin_template(id).has_value()) << id;
  }
}

}  // namespace
}  // namespace velmora::summary
