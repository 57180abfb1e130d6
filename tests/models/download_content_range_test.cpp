/*
 * Checks which Content-Range headers may continue a partly downloaded file. The parser gets the
 * header, the offset to resume from and the manifest's file size, and accepts only a range that
 * starts at that offset, ends at the file's last byte and names the same total. Each refusal is an
 * error with a common prefix and a detail naming the part that failed.
 */
#include "models/resume_range.h"

#include <gtest/gtest.h>

namespace velmora::models {
namespace {

// The last byte is inclusive, so a size of 5000 means 4999.
TEST(ParseResumeContentRange, AcceptsOnlyTheRestOfTheManifestFile) {
  constexpr std::uint64_t kOffset = 1000;
  constexpr std::uint64_t kSize = 5000;
  struct Case {
    std::optional<std::string> header;
    const char* detail;  // nullptr: accepted
  };
  const Case cases[] = {
      {"bytes 1000-4999/5000", nullptr},
      {"bytes +1000-+4999/+5000", nullptr},
      {"bytes 1000-4999/5000\t", "resume range total is invalid"},
      {std::nullopt, "resume response is missing Content-Range"},
      {std::string("bytes 1000-4999/5000\xc3\xa9"), "failed to convert header to a str"},
      {std::string("bytes 1000-4999/\n5000"), "failed to convert header to a str"},
      {"Bytes 1000-4999/5000", "resume Content-Range has an invalid unit"},
      {"bytes", "resume Content-Range has an invalid unit"},
      {"bytes=1000-4999/5000", "resume Content-Range has an invalid unit"},
      {"bytes 1000-4999", "resume Content-Range is malformed"},
      {"bytes 1000/5000", "resume Content-Range bounds are malformed"},
      {"bytes */5000", "resume Content-Range bounds are malformed"},
      {"bytes *-4999/5000", "resume range start is invalid"},
      {"bytes  1000-4999/5000", "resume range start is invalid"},
      {"bytes +-4999/5000", "resume range start is invalid"},
      {"bytes 1000-/5000", "resume range end is invalid"},
      {"bytes 1000-4999/*", "resume range total is invalid"},
      {"bytes 1000-4999/99999999999999999999", "resume range total is invalid"},
      {"bytes 999-4999/5000", "resume Content-Range 'bytes 999-4999/5000' does not match the manifest"},
      {"bytes 1000-4998/5000", "resume Content-Range 'bytes 1000-4998/5000' does not match the manifest"},
      {"bytes 1000-4999/5001", "resume Content-Range 'bytes 1000-4999/5001' does not match the manifest"},
      {"bytes 1000-5000/5001", "resume Content-Range 'bytes 1000-5000/5001' does not match the manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    // The view points into the case's own string, which outlives the call.
    auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    auto result = parse_resume_content_range(header, kOffset, kSize);
    if (c.detail == nullptr) {
      EXPECT_TRUE(result) << result.error().text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), std::string("Model integrity verification failed: ") + c.detail);
    }
  }
}

TEST(ParseResumeContentRange, RefusesALastByteAtTheLimitOfSixtyFourBits) {
  // The largest last byte would need a size one past the 64-bit range.
  auto result = parse_resume_content_range("bytes 0-18446744073709551615/18446744073709551615", 0,
                                           18446744073709551615ull);
  // Start and total match the arguments, so only the last byte can cause the refusal; the fitting
  // one is 18446744073709551614. Adding 1 to the one given would wrap to 0.
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().ends_with("does not match the manifest"));
}

}  // namespace
}  // namespace velmora::models
