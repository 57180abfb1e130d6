/*
 * Checks the pure parts of the update check, with no server: splitting a version into numbers,
 * comparing two versions, and reading the manifest. The comparison depends on the splitting rules,
 * so the odd spellings in the first table explain several verdicts in the second.
 */
#include "models/update_check.h"

#include <gtest/gtest.h>

namespace velmora::models {
namespace {

using Parts = std::vector<std::uint64_t>;

TEST(ParseVersionParts, ReadsLenientlyAndCountsWhatItCannotReadAsZero) {
  // A part that is not a number counts as 0: "V2" because only a small v is stripped, "3+build"
  // because of its tail, and twenty nines because they overflow 64 bits. Text from the first '-'
  // on is cut, so "-1.2" leaves one empty part, {0}.
  const std::pair<const char*, Parts> cases[] = {
      {"1.4.0", {1, 4, 0}},
      {"v1.3.0", {1, 3, 0}},
      {"vvv1.3", {1, 3}},
      {"V2.0.0", {0, 0, 0}},
      {" \t2.0.0\u00a0\n", {2, 0, 0}},
      {"1.4.0-beta.1", {1, 4, 0}},
      {"-1.2", {0}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"1.2.", {1, 2, 0}},
      {"2.x", {2, 0}},
      {"01.2", {1, 2}},
      {"+3.+4", {3, 4}},
      {"+.1", {0, 1}},
      {"1.2.3+build", {1, 2, 0}},
      {"1. 2", {1, 0}},
      {"99999999999999999999.1", {0, 1}},
      {"18446744073709551615", {18446744073709551615ull}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(parse_version_parts(text), parts) << '"' << text << '"';
}

TEST(IsNewerVersion, ComparesPartByPartWithMissingPartsAsZero) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  // "V2.0.0" reads as 0.0.0 and so loses to 0.4.8, and a release candidate equals its release in
  // both directions.
  const Case cases[] = {
      {"1.2.10", "1.2.9", true},   {"v1.3.0", "1.3.0", false},       {"1.3", "1.3.0", false},
      {"1.3.0.1", "1.3.0", true},  {"1.4.0-beta.1", "1.3.9", true},  {"1.4.0-rc1", "1.4.0", false},
      {"1.4.0", "1.4.0-rc1", false}, {"V2.0.0", "0.4.8", false},     {" 2.0.0 ", "1.9.9", true},
      {"1.2.9", "1.2.10", false},  {"0.4.8", "0.4.8", false},        {"2", "1.99.99", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST(ParseLatestManifest, KeepsTheLinkAsWrittenAndRefusesMalformedDocuments) {
  auto full = parse_latest_manifest(
      R"j({"version":"1.5.0","url":"javascript:alert(1)","notes":"Fixes","extra":[1,2]}  )j");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->url, "javascript:alert(1)");  // passed on unexamined
  EXPECT_EQ(core::dump_json(core::Json(*full)), R"j({"version":"1.5.0","url":"javascript:alert(1)","notes":"Fixes"})j");

  for (const char* text : {R"({"version":"1.5.0","url":"u"})", R"({"version":"1.5.0","url":"u","notes":null})"}) {
    auto manifest = parse_latest_manifest(text);
    ASSERT_TRUE(manifest) << text;
    EXPECT_EQ(core::dump_json(core::Json(*manifest)), R"({"version":"1.5.0","url":"u","notes":null})");
  }

  // Refused are missing or mistyped members, a repeated member, text after the document, a
  // document that is not an object, and empty input.
  const char* refused[] = {
      R"({"version":"1.5.0"})",
      R"({"url":"u"})",
      R"({"version":1.5,"url":"u"})",
      R"({"version":"1.5.0","url":"u","notes":3})",
      R"({"version":"1.5.0","url":"u","version":"9"})",
      R"({"version":"1.5.0","url":"u"} x)",
      R"(["1.5.0"])",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_latest_manifest(text)) << text;
}

}  // namespace
}  // namespace velmora::models
