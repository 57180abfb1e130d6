// Searching transcript lines: the excerpt around a hit, and `api_search_transcripts` on a
// real database file (SQLite's ASCII-only folding, wildcards, blank queries).
#include <string>
#include <vector>

#include "api/meeting_test_support.h"
#include "database/repositories/match_context.h"

namespace velmora::api {
namespace {

using testing::MeetingCommands;

// Checks transcript search at two levels. The first test calls match_context directly with a table
// of lines and compares whole excerpts, so both the cut positions and the "..." marks are fixed.
// The others run api_search_transcripts on a database that the fixture seeds with two meetings and
// five lines, and stamps() reduces an answer to timestamps, which are unique per row and so
// identify the hits. The repeat() helper builds runs of multi-byte characters, which the
// std::string fill constructor cannot do from a single char.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct ExcerptCase {
  const char* name;
  std::string line;
  std::string query;
  std::string expected;
};

TEST(MatchContext, WindowAroundTheFirstHit) {
  const std::string a150 = std::string(150, 'a'), b150 = std::string(150, 'b');
  // The window runs from 100 bytes before the hit to 100 bytes after it, widened to whole
  // characters, with "..." at each end that was cut. In the first case the hit is at byte 6, so
  // the window ends at 6 + 6 + 100 = 112, and 13 of those bytes are "alpha budget ". In the CJK
  // case the hit is at byte 120: the start, 20, moves back to 18, leaving 102 / 3 = 34 characters,
  // and the end moves forward from 226 to 228, again 34. Without a literal hit the count is in
  // characters and no "..." is added.
  const std::vector<ExcerptCase> cases = {
      {"hit in the first 100 bytes", "alpha budget " + std::string(300, 'x'), "budget",
       "alpha budget " + std::string(112 - 13, 'x') + "..."},
      {"hit in the middle", std::string(200, 'a') + "budget" + std::string(200, 'b'), "budget",
       "..." + std::string(100, 'a') + "budget" + std::string(100, 'b') + "..."},
      {"hit near the end", std::string(300, 'a') + "budget" + "zz", "budget",
       "..." + std::string(100, 'a') + "budget" + "zz"},
      {"hit exactly 100 bytes in", std::string(100, 'a') + "budget" + std::string(100, 'b'), "budget",
       std::string(100, 'a') + "budget" + std::string(100, 'b')},
      {"short line", "we agreed on the budget today", "budget", "we agreed on the budget today"},
      {"query in capitals shows the line's own letters", "The Budget is fine", "BUDGET", "The Budget is fine"},
      {"accented neighbours: the start moves back to a whole character", "a" + repeat("é", 60) + "x" + "budget",
       "budget", "..." + repeat("é", 50) + "xbudget"},
      {"CJK neighbours on both sides", repeat("会", 40) + "budget" + repeat("議", 40), "budget",
       "..." + repeat("会", 34) + "budget" + repeat("議", 34) + "..."},
      {"emoji neighbours", repeat("😀", 30) + "x" + "budget" + repeat("🎉", 30), "budget",
       "..." + repeat("😀", 25) + "xbudget" + repeat("🎉", 25) + "..."},
      // "İ" lowers to three bytes from two: positions found in the lowered copy fall one
      // byte later in the line, and the window is still whole characters.
      {"a capital dotted I before the hit", "İ" + a150 + "budget" + b150, "budget",
       "..." + std::string(99, 'a') + "budget" + std::string(101, 'b') + "..."},
      {"no literal hit: the first 200 characters", repeat("é", 250) + "abc", "a_c", repeat("é", 200)},
      {"no literal hit in a short line", "abc", "a_c", "abc"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, as all cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(database::match_context(c.line, c.query), c.expected);
  }
}

class TranscriptSearch : public MeetingCommands {
 protected:
  void SetUp() override {
    // The base set-up has to come first, and the database must be open before the rows can be
    // inserted.
    MeetingCommands::SetUp();
    open_database();
    // The rows are picked for the query table below: "budget" in two letter cases, a capital É,
    // "planning" beside a free-standing "plan", and "abc" for the single-character wildcard.
    exec(R"sql(
      INSERT INTO meetings (id, title, created_at, updated_at) VALUES
        ('m1', 'Planning', '2025-01-01T10:00:00+00:00', '2025-01-01T10:00:00+00:00'),
        ('m2', 'Retro', '2025-01-02T10:00:00+00:00', '2025-01-02T10:00:00+00:00');
      INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES
        ('t1', 'm1', 'We need the budget by Friday', '00:01'),
        ('t2', 'm1', 'The BUDGET was approved', '00:02'),
        ('t3', 'm2', 'Élan and planning notes', '00:03'),
        ('t4', 'm2', 'the plan is simple', '00:04'),
        ('t5', 'm2', 'abc', '00:05');
    )sql");
  }
  // The matching lines' texts (their timestamps), in the database's order.
  std::vector<std::string> stamps(const std::string& query) {
    std::vector<std::string> out;
    // The order of the hits is kept, so comparisons with this list check order as well as content.
    for (const auto& hit : ok("api_search_transcripts", {{"query", query}})) out.push_back(hit["timestamp"]);
    return out;
  }
};

TEST_F(TranscriptSearch, MatchesAsTheDatabaseFolds) {
  struct Case {
    const char* query;
    std::vector<std::string> stamps;
  };
  // A query may match anywhere in a line, and its % and _ act as wildcards instead of being
  // escaped. An empty query would then fit every line, as "%" does with all five, so the empty
  // lists for the blank queries show that they are handled apart.
  const std::vector<Case> cases = {
      {"budget", {"00:01", "00:02"}},        // two hits in one meeting: listed twice
      {"BUDGET", {"00:01", "00:02"}},        // ASCII letters fold both ways
      {"élan", {}},                          // SQLite leaves É as it is
      {"%", {"00:01", "00:02", "00:03", "00:04", "00:05"}},
      {"a_c", {"00:05"}},                    // _ stands for any one character
      {" plan ", {"00:04"}},                 // not trimmed: "planning" has no blank after it
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("query \"") + c.query + "\"");
    EXPECT_EQ(stamps(c.query), c.stamps);
  }
}

TEST_F(TranscriptSearch, AnswersOneObjectPerLine) {
  // The id is the meeting's, not the line's, so both hits carry "m1". Comparing the dumped text
  // fixes the order of the fields too. Both lines are shorter than the excerpt window, so
  // matchContext is the full line.
  EXPECT_EQ(ok("api_search_transcripts", {{"query", "Budget"}}).dump(),
            R"([{"id":"m1","title":"Planning","matchContext":"We need the budget by Friday","timestamp":"00:01"},)"
            R"({"id":"m1","title":"Planning","matchContext":"The BUDGET was approved","timestamp":"00:02"}])");
}

TEST_F(TranscriptSearch, BlankQueriesNeverReachTheDatabase) {
  // With the table renamed, a search that reaches the database must fail, so an empty result can
  // only come from the check before it.
  exec("ALTER TABLE transcripts RENAME TO transcripts_gone");
  // The query mixes a space, a tab and U+3000, the ideographic space, so blank covers more than
  // ASCII whitespace.
  EXPECT_EQ(ok("api_search_transcripts", {{"query", " \t\u3000"}}), core::Json::array());
  // The counter-check: a query with text does fail on the renamed table, which gives the empty
  // answer above its meaning.
  EXPECT_EQ(err("api_search_transcripts", {{"query", "budget"}}),
            "Failed to search transcripts: error returned from database: (code: 1) no such table: transcripts");
}

}  // namespace
}  // namespace velmora::api
