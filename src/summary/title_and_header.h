// The last step of a summary run before it is stored: the first top-level heading of
// the Markdown names the meeting (on its first summary only; the new title is stored
// with the run's outcome) and leaves the text, and when the run's template has a
// header, a block of meeting facts (date, time, title, attendees) goes in front of it,
// in a lines or a table layout. Nothing here fails a run: a failure leaves the header
// block out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "database/pool.h"
#include "summary/processor.h"
#include "summary/templates/template.h"

namespace velmora::summary {

struct HeaderContext {
  std::string date;
  std::string time;
  std::string title;
  std::string attendees;
};

struct TitleAndBody {
  std::optional<std::string> title;
  std::string body;
};

// The first line (lines split at "\n") that begins with "# " at its first byte is the
// heading: the title is that line without its leading repetitions of "# ", trimmed of
// Unicode white space; the body is the text after the heading line with leading white
// space removed (text before the heading is dropped). No heading, or a heading whose
// title is empty: no title and the whole text unchanged.
TitleAndBody extract_title_and_body(std::string_view markdown);

// The meeting's creation time in the machine's local time zone (its offset on that
// date), as ("5 Mar 2025", "09:05"), with English month abbreviations whatever the
// locale. Reads RFC 3339 and the database's plain forms (no offset: UTC). A text that
// does not parse gives (the text unchanged, "").
std::pair<std::string, std::string> format_meeting_date_time(std::string_view created_at);

// Every "{{date}}", then "{{time}}", "{{title}}" and "{{attendees}}" replaced in turn,
// each step working on the previous one's result.
std::string apply_header_placeholders(const HeaderContext& context, std::string_view value);

// The pieces between runs of Unicode white space, joined with one blank.
std::string collapse_whitespace(std::string_view text);

// The header block, ending in "\n"; nothing when the header has no fields. The layout
// "table" (exactly) gives a two-column Markdown table with "|" in cells written "/";
// any other layout gives one "**label:** value" line per field, lines separated by an
// empty line. Labels get no placeholder substitution.
std::optional<std::string> render_header_block(const TemplateHeader& header, const HeaderContext& context);

// What a run stores once it has finished its text.
struct FinishedSummary {
  std::string markdown;
  // The meeting's new title, given to it only together with the stored outcome.
  std::optional<std::string> meeting_title;
};

// The Markdown that a run stores, and the title its meeting takes. In order: title and
// body split off; when `had_previous_summary` is false and there is a title, that is
// the meeting's new title (nothing is written here: the run's outcome carries it); when
// `get_template(template_id)` has a header, the block is rendered from the meeting's
// title (the new one, else the stored one) and stored creation time (meeting missing or
// unreadable: empty texts) and the trimmed attendees, and the Markdown is the block,
// "---", an empty line and the body; otherwise the body alone. Blocks on SQLite.
FinishedSummary finish_summary_markdown(const database::SqlitePool& pool, std::string_view meeting_id,
                                        std::string_view markdown, bool had_previous_summary,
                                        const std::string& template_id, std::string_view attendees,
                                        const TemplateLookup& get_template);

}  // namespace velmora::summary
