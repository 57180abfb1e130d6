/*
 * Checks the text helpers with tables of inputs and expected results: lower casing, trimming,
 * counting, cutting at character boundaries, and validating, repairing, decoding and encoding
 * UTF-8. Offsets and lengths are in bytes unless a function counts code points. Two conventions
 * recur: a cut does not split a character, and bad bytes become U+FFFD, the bytes EF BF BD,
 * wherever text is produced from them.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

using namespace velmora::core;

TEST(Unicode, FullLowerCasing) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Output may be longer than input, so it cannot be written in place: İ takes two bytes and its
  // lower-case form three, and a single bad byte grows to the three of U+FFFD.
  const Case cases[] = {
      {"", ""},
      {"JABRA Evolve 65", "jabra evolve 65"},
      {"ÅÄÖ ÉCOUTEURS", "åäö écouteurs"},
      {"ΣΟΦΙΑ", "σοφια"},  // final sigma rule applies to the last letter
      {"İstanbul", "i\xCC\x87stanbul"},  // full mapping: i + combining dot above
      {"ＦＵＬＬ", "ｆｕｌｌ"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(Unicode, WhiteSpaceAndCodePoints) {
  EXPECT_TRUE(is_unicode_white_space(U' '));
  EXPECT_TRUE(is_unicode_white_space(U'\u00A0'));
  EXPECT_TRUE(is_unicode_white_space(U'\u3000'));
  EXPECT_TRUE(is_unicode_white_space(U'\u2028'));
  EXPECT_FALSE(is_unicode_white_space(U'\u200B'));  // zero-width space is not White_Space
  EXPECT_FALSE(is_unicode_white_space(U'x'));
  EXPECT_EQ(trim_unicode_white_space("\u00A0\t hello world \u3000\n"), "hello world");
  EXPECT_EQ(trim_unicode_white_space(" \u2003 "), "");
  EXPECT_EQ(trim_unicode_white_space("x"), "x");
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("añ🎧"), 3u);
  // A bad byte counts as one code point, in line with the single replacement character it would
  // become.
  EXPECT_EQ(code_point_count("a\xFF"), 2u);
}

TEST(Unicode, CodePointBoundaries) {
  // "a" (1 byte), "é" (2), "会" (3), "🎧" (4): boundaries at 0, 1, 3, 6, 10.
  const std::string text = "aé会🎧";
  struct Case {
    std::size_t offset, floor, ceil;
  };
  // Offset 7 lies inside the last character, which covers bytes 6 to 9, so it goes down to 6 or up
  // to 10. An offset on a boundary stays put, and 99, past the end, is held at the length of 10.
  const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 3}, {3, 3, 3}, {4, 3, 6},
                        {5, 3, 6}, {7, 6, 10}, {9, 6, 10}, {10, 10, 10}, {99, 10, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(floor_code_point_boundary(text, c.offset), c.floor) << "offset " << c.offset;
    EXPECT_EQ(ceil_code_point_boundary(text, c.offset), c.ceil) << "offset " << c.offset;
  }
  EXPECT_EQ(code_point_prefix_length(text, 0), 0u);
  // Takes a number of code points and returns bytes: two code points are "a" and "é", 1 + 2 = 3
  // bytes. Asking for more than there are gives the full length.
  EXPECT_EQ(code_point_prefix_length(text, 2), 3u);
  EXPECT_EQ(code_point_prefix_length(text, 4), 10u);
  EXPECT_EQ(code_point_prefix_length(text, 200), 10u);
}

TEST(Unicode, StrictUtf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xA4", true},  // été – 🎤
      {"\xF4\x8F\xBF\xBF", true},                                  // U+10FFFF
      {"\xC3\x28", false},                                         // bad continuation
      {"\xC3", false},                                             // cut short
      {"\xC0\xAF", false},                                         // overlong "/"
      {"\xE0\x80\xAF", false},                                     // overlong, three bytes
      {"\xED\xA0\x80", false},                                     // surrogate U+D800
      {"\xF4\x90\x80\x80", false},                                 // above U+10FFFF
      {"\xFF", false},
      {"\xEF\xBB\xBF{}", true},                                    // a byte-order mark is valid text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

// One table for the strict check, the offset of the first fault and the lossy form: a
// bad sequence (its maximal invalid part) becomes one U+FFFD.
TEST(Unicode, ValidatesAndReplacesBadSequences) {
  struct Case {
    std::string_view in;
    std::optional<std::size_t> first_bad;
    std::string_view lossy;
  };
  const std::string_view R = "\xEF\xBF\xBD";
  // How many replacements appear depends on how far a sequence was still possible. E4 BC is a good
  // start of three bytes, so it becomes one. A0 may not follow ED, so ED, A0 and 80 fail one by
  // one and give three. The literals are split before "b" because a hex escape would otherwise
  // take that letter as a further digit.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"ok \xC3\xA9 \xF0\x9F\x8E\xA7", std::nullopt, "ok \xC3\xA9 \xF0\x9F\x8E\xA7"},
      {"a\xFF" "b", 1, "a\xEF\xBF\xBD" "b"},
      {"\xE4\xBC", 0, R},                                  // truncated three-byte sequence: one replacement
      {"\xC0\xAF", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong '/'
      {"x\xED\xA0\x80", 1, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate U+D800
      {"\xF4\x90\x80\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xEF\xBF\xBD", std::nullopt, R},                    // a real U+FFFD is valid
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.in), c.first_bad) << ::testing::PrintToString(std::string(c.in));
    // Ties the functions together: text is valid exactly when there is no first fault.
    EXPECT_EQ(is_valid_utf8(c.in), !c.first_bad.has_value()) << ::testing::PrintToString(std::string(c.in));
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << ::testing::PrintToString(std::string(c.in));
  }
}

TEST(Unicode, DecodesEncodesAndCutsCodePoints) {
  std::string_view text = "a\xC3\xA9\xFF\xF0\x9F\x8E\xA7";
  std::size_t i = 0;
  EXPECT_EQ(decode_code_point(text, i), U'a');
  EXPECT_EQ(decode_code_point(text, i), U'é');
  // The bad byte yields no value but is still stepped over, so `i` moves from 3 to 4. A loop over
  // damaged text therefore makes progress.
  EXPECT_EQ(decode_code_point(text, i), std::nullopt);
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(next_code_point(text, i), U'🎧');
  EXPECT_EQ(i, text.size());
  EXPECT_EQ(to_code_points(text), U"aé\uFFFD🎧");

  std::string out;
  // 0xD800 is a surrogate and has no UTF-8 form, so U+FFFD is written in its place. It is built
  // from a number because a character literal may not name a surrogate.
  for (char32_t c : {U'a', U'é', U'€', U'🎧', char32_t{0xD800}}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA7\xEF\xBF\xBD");

  // The limit of 2 falls inside "é", which covers bytes 1 and 2, so the cut moves back to 1. In
  // the last check not even the first character fits into 3 bytes, and nothing is left.
  EXPECT_EQ(cut_at_code_point_boundary("a\xC3\xA9", 2), "a");
  EXPECT_EQ(cut_at_code_point_boundary("a\xC3\xA9", 3), "a\xC3\xA9");
  EXPECT_EQ(cut_at_code_point_boundary("\xF0\x9F\x8E\xA7", 3), "");
}
