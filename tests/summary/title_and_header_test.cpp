// The meeting title taken from a summary's first heading and the header block of
// meeting facts, on a real database file.
#include "summary/title_and_header.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "database/db_test_support.h"
#include "support/scoped_env.h"

namespace velmora::summary {
namespace {

using database::testing::exec_or_fail;
using database::testing::LogCapture;
using database::testing::scalar_text;
using velmora::testing::ScopedEnv;

// Text above the heading is dropped along with it, as "Intro" shows, but when no title is found
// the body is the input unchanged.
TEST(ExtractTitle, FindsTheFirstTopLevelHeadingOnly) {
  struct Case {
    const char* markdown;
    std::optional<std::string> title;
    std::string body;
  };
  // A heading with only blanks after "# " ends the search, so "# Later" is not taken, while a bare
  // "#" line is passed over and "# Real" is found. "##", a tab after the hash and an indented hash
  // do not count as headings. White space before the body goes, but its final line feed stays.
  const Case cases[] = {
      {"# Weekly Sync\n\nBody", "Weekly Sync", "Body"},
      {"Intro\n# Title\nBody", "Title", "Body"},
      {"# # Notes\nx", "Notes", "x"},
      {"# Only heading", "Only heading", ""},
      {"# Only heading\n", "Only heading", ""},
      {"#   \n# Later\nBody", std::nullopt, "#   \n# Later\nBody"},
      {"## Sub\n#\tTab\n  # Indented\nBody", std::nullopt, "## Sub\n#\tTab\n  # Indented\nBody"},
      {"# Title\r\n\r\n \n\tBody\n", "Title", "Body\n"},
      {"", std::nullopt, ""},
      {"#\n# Real\nx", "Real", "x"},  // a lone hash is shorter than two bytes
  };
  for (const auto& c : cases) {
    auto got = extract_title_and_body(c.markdown);
    EXPECT_EQ(got.title, c.title) << c.markdown;
    EXPECT_EQ(got.body, c.body) << c.markdown;
  }
}

TEST(MeetingDateTime, LocalTimeOfTheDateWithEnglishMonths) {
  // The rule is spelled out in full, so the result depends neither on the machine's zone nor on
  // its zone files. POSIX counts offsets westward: CET-1 is one hour ahead of UTC. Summer time
  // runs from the last Sunday of March to the last Sunday of October.
  ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* created_at;
    const char* date;
    const char* time;
  };
  // The offset is applied before the local zone: 23:00 at -01:00 is midnight UTC, which is 01:00
  // on 1 Jan here, so day, month and year all change. Text that does not parse comes back as the
  // date, with an empty time.
  const Case cases[] = {
      {"2025-03-05T08:05:00+00:00", "5 Mar 2025", "09:05"},     // winter: UTC+1
      {"2025-07-14T22:30:59.123+00:00", "15 Jul 2025", "00:30"},  // summer: UTC+2, next day
      {"2025-07-14T22:30:00Z", "15 Jul 2025", "00:30"},
      {"2025-12-31T23:00:00-01:00", "1 Jan 2026", "01:00"},
      {"2025-03-05 08:05:00", "5 Mar 2025", "09:05"},  // no offset: UTC
      {"2025-03-05T08:05:00.5", "5 Mar 2025", "09:05"},
      {"yesterday", "yesterday", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [date, time] = format_meeting_date_time(c.created_at);
    EXPECT_EQ(date, c.date) << c.created_at;
    EXPECT_EQ(time, c.time) << c.created_at;
  }
}

// Placeholders are replaced one after another over the whole text, the date before the time and
// the title, and the title before the attendees. A replacement can therefore bring in a
// placeholder that is still to come, but not one already handled.
TEST(HeaderBlock, RendersBothLayouts) {
  // The title holds a placeholder and the attendees hold a bar, the two kinds of value that could
  // upset the rendering. The fields are in the order date, time, title, attendees.
  const HeaderContext context{"5 Mar 2025", "09:05", "Weekly {{attendees}}", "Team A | Team B"};
  struct Case {
    const char* name;
    TemplateHeader header;
    std::optional<std::string> expected;
  };
  // Only the exact word "table" gives a table; "Table" and an empty layout give lines. In a table
  // a bar would end the cell, so "A|B" becomes "A/B", while lines keep it. An empty value leaves
  // "**Notes:**" without a trailing blank, and no fields at all give no block, not an empty one.
  const Case cases[] = {
      {"no fields", {"table", {}}, std::nullopt},
      {"lines",
       {"lines", {{" Date ", "{{date}}"}, {"Time", "{{time}}"}}},
       "**Date:** 5 Mar 2025\n\n**Time:** 09:05\n"},
      {"capital Table is lines", {"Table", {{"Who", "{{attendees}}"}}}, "**Who:** Team A | Team B\n"},
      {"empty layout, empty value", {"", {{"Notes", ""}, {"Who", "{{attendees}}"}}},
       "**Notes:**\n\n**Who:** Team A | Team B\n"},
      {"table with bars and empty value",
       {"table", {{"Who", "{{attendees}}"}, {"A|B", ""}}},
       "| Item | Details |\n| --- | --- |\n| **Who** | Team A / Team B |\n| **A/B** |  |\n"},
      {"placeholder inside a replacement",
       {"lines", {{"Title", "{{title}}"}, {"Raw", "{{attendees}} {{date}}"}}},
       "**Title:** Weekly Team A | Team B\n\n**Raw:** Team A | Team B 5 Mar 2025\n"},
      {"white space collapsed; inner label blanks kept in lines only",
       {"lines", {{"Two  words", "a\n\tb\u3000 c"}}},
       "**Two  words:** a b c\n"},
      {"table label collapsed",
       {"table", {{"Two  words", "a\n\tb"}}},
       "| Item | Details |\n| --- | --- |\n| **Two words** | a b |\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_header_block(c.header, context), c.expected) << c.name;
  }
  // Labels get no substitution; a date holding "{{time}}" is replaced in turn.
  EXPECT_EQ(apply_header_placeholders({"{{time}}", "T", "{{date}}", ""}, "{{date}}/{{title}}"), "T/{{date}}");
  EXPECT_EQ(render_header_block({"lines", {{"{{date}}", "x"}}}, context), "**{{date}}:** x\n");
  EXPECT_EQ(collapse_whitespace(" \t a  b\n"), "a b");
  EXPECT_EQ(collapse_whitespace(" \n "), "");
}

// Runs finish_summary_markdown against a real database holding one meeting, "m", in a fixed time
// zone. The members are built before SetUp, so the pool is already open when the row is inserted.
class FinishMarkdown : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::get().clear();
    // The stored title differs from the headings used in the tests, so a header shows which of the
    // two it took. 08:05 UTC appears as 09:05 in the fixture's zone.
    exec_or_fail(pool, R"sql(
      INSERT INTO meetings (id, title, created_at, updated_at)
      VALUES ('m', 'Old title', '2025-03-05T08:05:00+00:00', '2025-03-05T08:05:00+00:00');
    )sql");
  }
  // Reads the row itself, so a test can tell a title that was only returned from one that was
  // written.
  std::string title() { return scalar_text(pool, "SELECT title FROM meetings WHERE id = 'm'"); }
  // Gives a lookup that knows the single id "with_header" and fails for others. The header is
  // captured by value because the returned function outlives this call; nullopt makes a template
  // that has no header.
  TemplateLookup lookup(std::optional<TemplateHeader> header) {
    return [header](const std::string& id) -> std::expected<Template, std::string> {
      if (id != "with_header") return std::unexpected("Template '" + id + "' not found. Available templates: ");
      return Template{"T", "d", {{"S", "i", "paragraph", {}, {}, {}}}, header};
    };
  }

  // Order matters here: members are destroyed in reverse, so the pool is gone before the folder
  // that holds its database file.
  ScopedEnv tz{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
  velmora::testing::TempDir dir;
  database::SqlitePool pool = database::testing::open_test_database(dir.path());
};

TEST_F(FinishMarkdown, NamesTheMeetingOnlyOnTheFirstSummaryAndPutsTheHeaderFirst) {
  // Covers the four placeholders in the lines layout, so the stored date, the local time, the
  // title in use and the attendees given by the caller all show in one result.
  const TemplateHeader header{"lines", {{"Date", "{{date}}"}, {"Time", "{{time}}"}, {"Meeting", "{{title}}"},
                                        {"Attendees", "{{attendees}}"}}};
  // A later summary: the title stays, the heading still leaves the text.
  auto later = finish_summary_markdown(pool, "m", "# Weekly Sync\n\nBody", true, "with_header", "", lookup(header));
  // The header, a "---" rule and the body are joined by blank lines. With no attendees given, the
  // label stands alone.
  EXPECT_EQ(later.markdown,
            "**Date:** 5 Mar 2025\n\n**Time:** 09:05\n\n**Meeting:** Old title\n\n**Attendees:**\n\n---\n\nBody");
  EXPECT_EQ(later.meeting_title, std::nullopt);

  // The first summary: the heading is the meeting's new title, which the header shows;
  // nothing is written before the run's outcome is stored with it.
  auto first = finish_summary_markdown(pool, "m", "# Weekly Sync\n\nBody", false, "with_header", "  Ann, Bob \n",
                                       lookup(header));
  EXPECT_EQ(first.markdown,
            "**Date:** 5 Mar 2025\n\n**Time:** 09:05\n\n**Meeting:** Weekly Sync\n\n**Attendees:** Ann, Bob\n\n---\n\nBody");
  EXPECT_EQ(first.meeting_title, std::optional<std::string>("Weekly Sync"));
  EXPECT_EQ(title(), "Old title");

  // No header (unknown template, or a template without one): the body alone.
  struct Case {
    const char* markdown;
    bool had_previous_summary;
    const char* template_id;
    std::optional<TemplateHeader> header;
    std::string body;
    std::optional<std::string> new_title;
  };
  // Without a header there is no "---" either. The second and third rows differ only in whether a
  // summary existed before: the heading is removed in both, but only the first summary offers
  // "Only" as the new title.
  const Case cases[] = {
      {"# Again\nBody", true, "missing", header, "Body", std::nullopt},
      {"# Only", true, "with_header", std::nullopt, "", std::nullopt},
      {"# Only", false, "with_header", std::nullopt, "", "Only"},
      {"No heading", false, "missing", header, "No heading", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    auto finished = finish_summary_markdown(pool, "m", c.markdown, c.had_previous_summary, c.template_id, "",
                                            lookup(c.header));
    EXPECT_EQ(finished.markdown, c.body);
    EXPECT_EQ(finished.meeting_title, c.new_title);
  }
  // None of the calls above wrote to the meeting, including those that returned a new title.
  EXPECT_EQ(title(), "Old title");
}

// For an id with no row the header is still rendered, with its cells empty. Even on a first
// summary the heading "New" does not fill the title cell, though it still leaves the body.
TEST_F(FinishMarkdown, AMissingMeetingGivesEmptyFacts) {
  const TemplateHeader header{"table", {{"Date", "{{date}}"}, {"Meeting", "{{title}}"}, {"Time", "{{time}}"}}};
  EXPECT_EQ(finish_summary_markdown(pool, "gone", "# New\nBody", false, "with_header", "", lookup(header)).markdown,
            "| Item | Details |\n| --- | --- |\n| **Date** |  |\n| **Meeting** |  |\n| **Time** |  |\n\n---\n\nBody");
  // No meeting was created or renamed to take the heading.
  EXPECT_EQ(scalar_text(pool, "SELECT COUNT(*) FROM meetings WHERE title = 'New'"), "0");

  // A creation time that does not parse is shown as stored.
  exec_or_fail(pool, "UPDATE meetings SET created_at = 'sometime' WHERE id = 'm'");
  // The unreadable time follows the same fallback as format_meeting_date_time: the stored text
  // stands as the date and the time stays empty.
  EXPECT_EQ(finish_summary_markdown(pool, "m", "Body", true, "with_header", "", lookup(header)).markdown,
            "| Item | Details |\n| --- | --- |\n| **Date** | sometime |\n| **Meeting** | Old title |\n| **Time** |  |\n"
            "\n---\n\nBody");
}

}  // namespace
}  // namespace velmora::summary
