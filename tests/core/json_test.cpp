/*
 * Pins down the strict JSON reader, the writers, the depth measure and the table of value
 * positions. parse_json gives either a value or an error with its message, line and column, and an
 * optional second argument sets how duplicate keys are treated, how deep the nesting may go and
 * where positions are recorded. Several reader tests compare through dump_json, so a change in the
 * writer can fail them too. Error texts are compared whole, so their wording and column counting
 * are part of what is tested.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace velmora::core;

// The column is that of the repeated key's closing quote: in the fourth line the key opens at
// column 3 and closes at column 8.
TEST(StrictJson, DuplicateKeyRefusedWithLineAndColumn) {
  auto r = parse_json("{\n  \"name\": \"a\",\n  \"sections\": [],\n  \"name\": \"b\"\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate field `name` at line 4 column 8");
  EXPECT_EQ(r.error().line, 4u);
  EXPECT_EQ(r.error().column, 8u);

  auto nested = parse_json(R"({"a": {"x": 1, "y": 2, "x": 3}})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "duplicate field `x` at line 1 column 26");

  // Refused before the value is read: a bad value after a duplicate key is not the error.
  auto first = parse_json(R"({"k": 1, "k": nonsense})");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "duplicate field `k` at line 1 column 12");

  // The same key in different objects is fine.
  EXPECT_TRUE(parse_json(R"([{"k": 1}, {"k": 2}, {"a": {"k": 3}, "k": 4}])"));

  // With duplicates allowed the later value wins but the key keeps its first place, so k is 2 and
  // still comes before j.
  JsonReadOptions lenient;
  lenient.reject_duplicate_keys = false;
  auto last_wins = parse_json(R"({"k": 1, "j": 0, "k": 2})", lenient);
  ASSERT_TRUE(last_wins);
  EXPECT_EQ(dump_json(*last_wins), R"({"k":2,"j":0})");
}

TEST(StrictJson, MalformedInputsNameTheFaultAndWhere) {
  struct Case {
    std::string input;
    std::string message;
  };
  // Input that ends too early is reported at the last character read, so "[1, 2" gives column 5
  // and empty input column 0. A line break counts as column 0 of the line it begins, which is
  // where the raw break inside a string is reported. Of the 200 open brackets, 128 are accepted
  // and the 129th is refused. The bytes c0 af are an overlong form of "/", which is not valid
  // UTF-8.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"line\nbreak\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
}

TEST(StrictJson, ReadsValuesAndKeepsMemberOrder) {
  auto r = parse_json(R"( {"z": 1, "a": [true, false, null], "m": -12, "big": 18446744073709551615,
      "f": 0.5, "s": "caf\u00e9 \ud83d\ude00 \"q\" \\ \/", "raw": "naïve"} )");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(dump_json(*r),
            R"({"z":1,"a":[true,false,null],"m":-12,"big":18446744073709551615,"f":0.5,"s":"café 😀 \"q\" \\ /","raw":"naïve"})");
  EXPECT_TRUE((*r)["m"].is_number_integer());
  EXPECT_TRUE((*r)["big"].is_number_unsigned());
  // Beyond 64 bits an integer becomes a float, as other readers do.
  EXPECT_TRUE(parse_json("123456789012345678901234567890")->is_number_float());
  EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
}

// One limit for everything the program reads: a document of exactly kJsonMaxDepth levels
// is read, one level more is refused and said to be too deep; and the depth of a value
// that is to be written is measured the way the reader counts.
TEST(StrictJson, NestingLimitIsOneNumberForReadingAndMeasuring) {
  // Two levels give [[]] or {"k":{"k":1}}. The innermost object needs some value after its key,
  // and the number 1 adds no level.
  auto nested_text = [](std::size_t levels, char open, char close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    if (open == '{') text += "1";
    text += std::string(levels, close);
    return text;
  };
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    SCOPED_TRACE(std::string(1, open));
    auto deepest = parse_json(nested_text(kJsonMaxDepth, open, close));
    ASSERT_TRUE(deepest) << deepest.error().message;
    EXPECT_EQ(json_depth(*deepest), kJsonMaxDepth);
    auto deeper = parse_json(nested_text(kJsonMaxDepth + 1, open, close));
    ASSERT_FALSE(deeper);
    // The flag lets a caller tell excess depth from bad syntax without searching the message; the
    // trailing comma further down must leave it unset.
    EXPECT_TRUE(deeper.error().too_deep);
    EXPECT_NE(deeper.error().message.find("recursion limit exceeded"), std::string::npos);
    // A reader given one more level reads it.
    EXPECT_TRUE(parse_json(nested_text(kJsonMaxDepth + 1, open, close), {.max_depth = kJsonMaxDepth + 1}));
  }
  EXPECT_FALSE(parse_json("[1,]").error().too_deep);

  struct Case {
    const char* text;
    std::size_t depth;
  };
  // A scalar has depth 0 and an empty container 1. The deepest branch decides: in the first long
  // case the outer object, a, b and the inner [2] make 4, whatever c holds.
  const Case cases[] = {
      {"5", 0}, {"\"s\"", 0}, {"null", 0}, {"[]", 1}, {"{}", 1}, {"[1, \"x\", null]", 1},
      {"{\"a\": {\"b\": [1, [2]]}, \"c\": 1}", 4}, {"[[], [[]], [[[]]], []]", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth(*parse_json(c.text)), c.depth) << c.text;
  // Measured without recursing: far deeper than any stack would allow.
  Json deep = Json::array();
  // Each round moves the value into a new array, since a copy would have to walk all that was
  // built before. The 100,000 wraps around the first empty array give 100,001 levels.
  for (int i = 0; i < 100'000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(json_depth(deep), 100'001u);
}

TEST(JsonWriters, SortOnlyWhenAskedAndNeverThrowOnBadText) {
  Json doc = Json::object();
  doc["b"] = 1;
  doc["a"] = Json::object({{"y", 1}, {"x", 2}});
  EXPECT_EQ(dump_json(doc), R"({"b":1,"a":{"y":1,"x":2}})");
  // Sorting reaches nested objects as well: x comes before y inside a.
  EXPECT_EQ(dump_json_sorted(doc), R"({"a":{"x":2,"y":1},"b":1})");
  EXPECT_EQ(dump_json_pretty(Json::object({{"k", Json::array({1})}})), "{\n  \"k\": [\n    1\n  ]\n}");

  // The bytes ff and fe cannot occur in UTF-8. Each becomes its own U+FFFD, written as ef bf bd,
  // and the text around them is kept.
  Json bad = std::string("ok \xff\xfe end");
  std::string out;
  EXPECT_NO_THROW(out = dump_json(bad));
  EXPECT_EQ(out, "\"ok \xef\xbf\xbd\xef\xbf\xbd end\"");
  EXPECT_NO_THROW(dump_json_sorted(Json::object({{"k", bad}})));
}

TEST(JsonWriters, FloatsAsThirtyTwoBitOrWidened) {
  struct Case {
    float value;
    const char* own;
    const char* widened;
  };
  // The first form is the short decimal of the 32-bit value, the second shows that value after
  // conversion to a double, where 0.95f is really 0.949999988079071. Values that are exact in
  // binary, such as 0.5, look the same in both. Whole numbers keep their ".0" and so still read as
  // floats.
  const Case cases[] = {
      {0.95f, "0.95", "0.949999988079071"},
      {0.85f, "0.85", "0.8500000238418579"},
      {0.5f, "0.5", "0.5"},
      {16000.0f, "16000.0", "16000.0"},
      {-1.1f, "-1.1", "-1.100000023841858"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_json(json_f32(c.value)), c.own) << c.own;
    EXPECT_EQ(dump_json(json_f32_widened(c.value)), c.widened) << c.own;
  }
  // JSON has no NaN or infinity, so both become null.
  EXPECT_EQ(dump_json(json_f32(std::numeric_limits<float>::quiet_NaN())), "null");
  EXPECT_EQ(dump_json(json_f32_widened(std::numeric_limits<float>::infinity())), "null");
}

TEST(StrictJson, PositionTableNamesWhereValuesStartAndObjectsClose) {
  JsonPositions positions;
  std::string text = "{\n  \"a\": [1, {\"b/c\": \"x\", \"~d\": {}}],\n  \"e\": null\n}\n";
  auto parsed = parse_json(text, {.positions = &positions});
  ASSERT_TRUE(parsed) << parsed.error().message;
  struct Case {
    std::string pointer;
    std::size_t line, column;
  };
  const Case starts[] = {{"", 1, 1},        {"/a", 2, 8},          {"/a/0", 2, 9},
                         {"/a/1", 2, 12},   {"/a/1/b~1c", 2, 20},  {"/a/1/~0d", 2, 31},
                         {"/e", 3, 8}};
  for (const auto& c : starts) {
    auto at = positions.start_of(c.pointer);
    EXPECT_EQ(at.line, c.line) << "start of '" << c.pointer << "'";
    EXPECT_EQ(at.column, c.column) << "start of '" << c.pointer << "'";
  }
  // An end is the closing brace itself: the empty object opens at column 31 and closes at 32, and
  // the object around it closes at 33.
  const Case ends[] = {{"", 4, 1}, {"/a/1", 2, 33}, {"/a/1/~0d", 2, 32}};
  for (const auto& c : ends) {
    auto at = positions.end_of(c.pointer);
    EXPECT_EQ(at.line, c.line) << "end of '" << c.pointer << "'";
    EXPECT_EQ(at.column, c.column) << "end of '" << c.pointer << "'";
  }
  EXPECT_EQ(positions.start_of("/missing").line, 0u);
  EXPECT_EQ(positions.end_of("/a").line, 0u);  // an array has no object end
  EXPECT_EQ(describe_json_position(positions.start_of("/e")), " at line 3 column 8");
  // The "~" that stands for "/" must not be escaped a second time: a/b~ becomes a~1b~0, not
  // a~01b~0.
  EXPECT_EQ(JsonPositions::member("/x", "a/b~"), "/x/a~1b~0");
  EXPECT_EQ(JsonPositions::element("/x", 12), "/x/12");
}
