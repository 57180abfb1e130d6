/*
 * Checks the Z85 encoder against fixed vectors, and the random keys and ids by their form and by
 * the absence of repeats. The random tests collect values in a set, so a duplicate shows up as a
 * set smaller than the number of rounds.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

using namespace velmora::core;

TEST(Z85, KnownVectors) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // Four bytes are read as one big-endian number and written as five base-85 digits. 0xFFFFFFFF
  // gives the digits 82, 23, 54, 12, 0, which the alphabet turns into "%nSc0".
  const Case cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
      {{0, 0, 0, 0}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "009c61o!#m2NH?C3>iWS"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(z85_encode(c.bytes), c.text);
  // Only whole 4-byte groups can be encoded.
  EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{1, 2, 3}), "");
}

TEST(InvocationKey, TwentyZ85CharactersFreshEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    std::string key = make_invocation_key();
    ASSERT_EQ(key.size(), 20u);
    for (char c : key) EXPECT_NE(kZ85Alphabet.find(c), std::string_view::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 50u);
}

TEST(RandomIds, UuidVersionFour) {
  // The fixed 4 is the version digit; [89ab] are the hex digits whose top two bits are 10, the
  // variant mark.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(random_bytes(33).size(), 33u);
}
