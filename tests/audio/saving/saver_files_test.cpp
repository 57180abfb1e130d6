/*
 * Checks the JSON text that meeting metadata and transcripts leave on disk, and the formatting of
 * UTC times. The file tests build a value in memory, write it into a temporary folder of their own
 * and read it back, as raw text where the layout matters and parsed where only the values do. A
 * second write into the same folder shows that the file is replaced, and a folder that does not
 * exist shows the error text. The segment and time tests touch no disk and walk tables of inputs
 * and expected strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "audio/saving/meeting_metadata.h"
#include "audio/saving/transcript_file.h"
#include "core/json.h"
#include "core/time_format.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// The whole file is compared as one string, so key order, two-space indent, the ".0" of a whole
// duration and the lack of a final newline are all fixed here. Fields left unset, such as
// completed_at and system_audio, must appear as null and not be left out, while version and
// sample_rate come out filled without being set.
TEST(SaverFiles, MetadataIsIndentedInFieldOrder) {
  TempDir dir;
  MeetingMetadata m;
  m.meeting_name = "Bob's sync";
  m.created_at = "2025-03-07T14:05:42.5+00:00";
  m.duration_seconds = 480.0;
  m.devices.microphone = "Mic";
  m.audio_file = "audio.mp4";
  m.transcript_file = "transcripts.json";
  m.status = "completed";
  ASSERT_TRUE(write_meeting_metadata(dir.path(), m));
  EXPECT_EQ(velmora::testing::read_file(dir / "metadata.json"),
            "{\n"
            "  \"version\": \"1.0\",\n"
            "  \"meeting_id\": null,\n"
            "  \"meeting_name\": \"Bob's sync\",\n"
            "  \"created_at\": \"2025-03-07T14:05:42.5+00:00\",\n"
            "  \"completed_at\": null,\n"
            "  \"duration_seconds\": 480.0,\n"
            "  \"devices\": {\n"
            "    \"microphone\": \"Mic\",\n"
            "    \"system_audio\": null\n"
            "  },\n"
            "  \"audio_file\": \"audio.mp4\",\n"
            "  \"transcript_file\": \"transcripts.json\",\n"
            "  \"sample_rate\": 48000,\n"
            "  \"status\": \"completed\"\n"
            "}");
  // Nothing temporary may remain next to the finished file.
  EXPECT_EQ(velmora::testing::temporaries_in(dir.path()), std::vector<std::string>{});
}

TEST(SaverFiles, MetadataWritesNonFiniteDurationAsNullAndReplacesTheFile) {
  TempDir dir;
  MeetingMetadata m;
  m.status = "recording";
  ASSERT_TRUE(write_meeting_metadata(dir.path(), m));
  // JSON has no NaN, so the writer must turn it into null for the file to stay parseable.
  m.duration_seconds = std::numeric_limits<double>::quiet_NaN();
  m.status = "completed";
  ASSERT_TRUE(write_meeting_metadata(dir.path(), m));
  auto doc = core::parse_json(velmora::testing::read_file(dir / "metadata.json"));
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)["duration_seconds"].is_null());
  EXPECT_EQ((*doc)["status"], "completed");

  // The writer does not create the folder: a missing one comes back as the plain system error.
  auto missing = write_meeting_metadata(dir / "gone", m);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(SaverFiles, TranscriptSegmentsAreWrittenWithSortedKeysAndWidenedConfidence) {
  // Segments are filled by position: id, text, start, end, duration, display time, confidence,
  // sequence id. Confidence is a float written as a double, so 0.85f appears as 0.8500000238418579
  // and not as 0.85. The last case shows that infinity and NaN become null in float and double
  // fields alike.
  struct Case {
    TranscriptFileSegment segment;
    const char* json;  // the segment object as written (compact)
  } cases[] = {
      {{"seg_7", "Hello", 1.5, 3.0, 1.5, "14:05:42", 0.85f, 7},
       R"({"audio_end_time":3.0,"audio_start_time":1.5,"confidence":0.8500000238418579,"display_time":"14:05:42",)"
       R"("duration":1.5,"id":"seg_7","sequence_id":7,"text":"Hello"})"},
      {{"seg_0", "", 0.0, 2.0, 2.0, "", 0.9f, 0},
       R"({"audio_end_time":2.0,"audio_start_time":0.0,"confidence":0.8999999761581421,"display_time":"",)"
       R"("duration":2.0,"id":"seg_0","sequence_id":0,"text":""})"},
      {{"seg_1", "x", 0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), "t",
        std::numeric_limits<float>::quiet_NaN(), 1},
       R"({"audio_end_time":null,"audio_start_time":0.0,"confidence":null,"display_time":"t",)"
       R"("duration":null,"id":"seg_1","sequence_id":1,"text":"x"})"},
  };
  for (const auto& c : cases) {
    auto doc = transcripts_document({c.segment}, "now");
    EXPECT_EQ(core::dump_json_sorted(doc["segments"][0]), c.json) << c.segment.id;
  }
}

TEST(SaverFiles, TranscriptFileIsReplacedThroughATemporaryName) {
  TempDir dir;
  TranscriptHistory history;
  // seg_5 goes in before seg_4 so that a writer sorting by sequence id would fail the order check
  // below.
  history.segments.push_back({"seg_5", "five", 5.0, 6.0, 1.0, "a", 0.5f, 5});
  history.segments.push_back({"seg_4", "four", 4.0, 5.0, 1.0, "b", 0.25f, 4});
  ASSERT_TRUE(write_transcripts_json(history, dir.path()));
  auto text = velmora::testing::read_file(dir / "transcripts.json");
  // Checked on the raw text, because parsing loses the indentation.
  EXPECT_TRUE(text.starts_with("{\n  \"last_updated\": \""));
  auto doc = core::parse_json(text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"last_updated", "segments", "total_segments", "version"}));
  EXPECT_EQ((*doc)["total_segments"], 2);
  EXPECT_EQ((*doc)["version"], "1.0");
  EXPECT_EQ((*doc)["segments"][0]["id"], "seg_5");  // list order, not sequence order
  EXPECT_TRUE((*doc)["last_updated"].get<std::string>().find("+00:00") != std::string::npos);
  EXPECT_EQ(velmora::testing::temporaries_in(dir.path()), std::vector<std::string>{});

  // Writing over the two-segment file must leave a total of 0 and an empty array, not null or the
  // old segments.
  history.segments.clear();
  ASSERT_TRUE(write_transcripts_json(history, dir.path()));
  auto empty = core::parse_json(velmora::testing::read_file(dir / "transcripts.json"));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["total_segments"], 0);
  EXPECT_TRUE((*empty)["segments"].is_array() && (*empty)["segments"].empty());

  // The prefix shows that the write fails at the temporary file, before transcripts.json is
  // touched.
  auto missing = write_transcripts_json(history, dir / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to write temp file: No such file or directory (os error 2)");
}

TEST(SaverFiles, TimesUseTheFewestFractionDigitsAndANumericOffset) {
  using namespace std::chrono;
  // 1741356342 seconds after the Unix epoch is 2025-03-07 14:05:42 UTC.
  const auto base = system_clock::time_point(seconds(1741356342));
  // The fraction has 0, 3, 6 or 9 digits, the smallest group that loses nothing: 250 ms gives
  // .250, not .25, and 123456700 ns needs all nine digits, zeros included.
  struct Case {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "2025-03-07T14:05:42+00:00"},
      {milliseconds(250), "2025-03-07T14:05:42.250+00:00"},
      {microseconds(123456), "2025-03-07T14:05:42.123456+00:00"},
      {nanoseconds(123456700), "2025-03-07T14:05:42.123456700+00:00"},
      {nanoseconds(1), "2025-03-07T14:05:42.000000001+00:00"},
  };
  for (const auto& c : cases) {
    // The cast is needed because the clock's tick depends on the platform. The 1 ns case relies on
    // a nanosecond tick, as a coarser one would cut it to zero.
    EXPECT_EQ(core::format_rfc3339_auto_utc(base + duration_cast<system_clock::duration>(c.fraction)), c.text);
  }
}

}  // namespace
}  // namespace velmora::audio
