#include "core/unicode.h"

#include <gtest/gtest.h>

using namespace velmora::core;

TEST(Unicode, FullLowerCasing) {
  struct Case {
    const char* in;
    const char* out;
  };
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
  EXPECT_EQ(code_point_count("a\xFF"), 2u);
}
