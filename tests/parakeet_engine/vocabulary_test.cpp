// Reading "vocab.txt": the line rules, the space mark, the blank token.
#include <gtest/gtest.h>

#include "parakeet_engine/vocabulary.h"

namespace velmora::parakeet_engine {
namespace {

// One table row: the text handed to the parser and the result it must give. The position in vocab
// is the token id, so an id that no line names shows up as an empty string.
struct VocabCase {
  const char* name;
  std::string text;
  std::vector<std::string> vocab;
  std::int32_t blank_idx;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// a dump of the struct's bytes.
void PrintTo(const VocabCase& c, std::ostream* os) { *os << c.name; }

class VocabularyLines : public ::testing::TestWithParam<VocabCase> {};

TEST_P(VocabularyLines, ParseAsTheFileFormatSays) {
  const auto& c = GetParam();
  auto parsed = parse_parakeet_vocabulary(c.text);
  // Has to be an ASSERT, because the checks below dereference the result.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().describe();
  EXPECT_EQ(parsed->vocab, c.vocab);
  EXPECT_EQ(parsed->blank_idx, c.blank_idx);
}

// In the first row the highest id is 3, so four slots result and the unnamed id 2 stays empty.
// Skipped lines must not grow the table either. Row names become part of the test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, VocabularyLines,
    ::testing::Values(
        VocabCase{"ids_place_tokens_and_gaps_stay_empty", "a 3\nb 1\n<blk> 0\n", {"<blk>", "b", "", "a"}, 0},
        VocabCase{"space_mark_becomes_a_space", "\xe2\x96\x81the 2\n<blk> 0", {"<blk>", "", " the"}, 0},
        VocabCase{"mark_inside_and_repeated", "a\xe2\x96\x81\xe2\x96\x81z 1\n<blk> 0", {"<blk>", "a  z"}, 0},
        VocabCase{"plus_sign_accepted", "x +2\n<blk> 0", {"<blk>", "", "x"}, 0},
        VocabCase{"bad_ids_and_lines_skipped",
                  "neg -1\nletter 1a\nempty  1\nnospace\n\n bad 1\nhuge 99999999999999999999999\n<blk> 0",
                  {"<blk>"}, 0},
        VocabCase{"carriage_returns_and_trailing_spaces", "x 1\r\ny 2   \r\n<blk> 0\r\n", {"<blk>", "x", "y"}, 0},
        VocabCase{"further_pieces_ignored", "x 1 extra words\n<blk> 0", {"<blk>", "x"}, 0},
        VocabCase{"later_line_with_same_id_wins", "x 1\ny 1\n<blk> 0", {"<blk>", "y"}, 0},
        VocabCase{"last_blank_wins", "<blk> 0\n<blk> 2\nx 1", {"<blk>", "x", "<blk>"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Vocabulary, BlankAtTheEndGivesTheFullSize) {
  std::string text;
  // Fills ids 0 to 8191, so the blank at 8192 makes 8193 entries, the highest id plus one.
  for (int id = 0; id < 8192; ++id) text += "t" + std::to_string(id) + " " + std::to_string(id) + "\n";
  text += "<blk> 8192\n";
  auto parsed = parse_parakeet_vocabulary(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->vocab.size(), 8193u);
  EXPECT_EQ(parsed->blank_idx, 8192);
}

TEST(Vocabulary, RefusalsAreIoErrors) {
  // No blank line, empty text, and an id of 1048576 that fails the whole parse although a blank is
  // present, unlike the unparsable ids skipped above.
  for (std::string text : {std::string("a 0\nb 1\n"), std::string(""), std::string("<blk> 0\nx 1048576\n")}) {
    auto parsed = parse_parakeet_vocabulary(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().kind, ParakeetErrorKind::Io);
    EXPECT_EQ(parsed.error().display(), "I/O error");
  }
  // The specific cause is in detail, while display gives only the general text.
  EXPECT_EQ(parse_parakeet_vocabulary("a 0\n").error().detail, "Missing <blk> token in vocabulary");
}

}  // namespace
}  // namespace velmora::parakeet_engine
