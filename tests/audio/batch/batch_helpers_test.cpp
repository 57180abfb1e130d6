// The pieces both whole-file transcriptions share: splitting long segments, the records
// and "transcripts.json" they produce, and releasing the speech model afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "audio/batch/model_release.h"
#include "audio/batch/segment_split.h"
#include "audio/batch/transcript_records.h"
#include "audio/log_capture.h"
#include "audio/recording_flag.h"
#include "core/json.h"
#include "core/log.h"
#include "parakeet_engine/catalogue/engine.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// Checks the helpers with synthetic input and no speech model: sample vectors built in memory,
// hand-written records, and an engine that only carries a model id. The split cases go through one
// table and one loop, which compares piece lengths first and then rebuilds the segment from its
// pieces. The record and JSON tests compare values and whole file text, and several tests also
// read the log under the target named here. The unload test works on process-wide state, the
// engine, its models folder and the recording flag, so it resets that state before and after.
constexpr const char* kBatchHelpersTestTarget = "app_lib::audio::common";

// A segment of `length` samples of `level` (alternating sign: RMS = |level|), with quiet
// stretches [from, to) of `quiet` level.
struct Quiet {
  std::size_t from, to;
  float level;
};
// Stretches are written over the loud signal in list order, so a later one wins where two overlap.
// Each `to` must not exceed `length`, because the writes are unchecked.
SpeechSegment segment_of(std::size_t length, float level, std::vector<Quiet> quiet = {}, double start_ms = 1'000.0) {
  SpeechSegment s;
  s.samples.resize(length);
  for (std::size_t i = 0; i < length; ++i) s.samples[i] = (i % 2 ? -level : level);
  for (const auto& q : quiet) {
    for (std::size_t i = q.from; i < q.to; ++i) s.samples[i] = (i % 2 ? -q.level : q.level);
  }
  s.start_ms = start_ms;
  // 16 samples make one millisecond (16 kHz): 400,000 samples last 25,000 ms, so with the default
  // start the segment ends at 26,000 ms.
  s.end_ms = start_ms + static_cast<double>(length) / 16.0;
  s.confidence = 0.8f;
  return s;
}

TEST(SplitSegmentAtSilence, CutsAtQuietWindowsOrOneSecondLaterAndCoversEverySampleOnce) {
  struct Case {
    const char* name;
    SpeechSegment segment;
    std::vector<std::size_t> lengths;  // of the pieces, in order
  };
  // Lengths follow from 1,600-sample windows searched between 22 s (352,000) and 28 s (448,000). A
  // silent window is cut in its middle: 384,000 + 800 = 384,800. A louder one is cut 16,000
  // samples later: 420,000 + 800 + 16,000 = 436,800. The search then restarts on the remainder
  // while that exceeds 400,000. In the 28 s case, the window at 446,400 is still the quietest, but
  // its 160 loud samples lift its RMS to about 0.16, hence 463,200. In the last case, the cut
  // would fall beyond 410,000, so one piece remains.
  const std::vector<Case> cases = {
      {"25 s exactly stays whole", segment_of(400'000, 0.5f), {400'000}},
      {"one sample more: loud, cut 1 s after the quietest window's middle",
       // All windows are equally loud: the first (at 22 s) wins, cut at 352,800 + 16,000.
       segment_of(400'001, 0.5f), {368'800, 31'201}},
      {"60 s loud", segment_of(960'000, 0.5f), {368'800, 368'800, 222'400}},
      {"quiet stretch at 24 s is cut in its window's middle",
       segment_of(960'000, 0.5f, {{384'000, 385'600, 0.01f}}), {384'800, 368'800, 206'400}},
      {"quietest of two windows wins even above the silence level",
       segment_of(900'000, 0.5f, {{360'000, 361'600, 0.2f}, {420'000, 421'600, 0.1f}}), {436'800, 368'800, 94'400}},
      {"of two equally quiet windows the earlier one wins",
       segment_of(900'000, 0.5f, {{360'000, 361'600, 0.01f}, {420'000, 421'600, 0.01f}}), {360'800, 368'800, 170'400}},
      {"the last window searched ends at 28 s", segment_of(800'000, 0.5f, {{446'400, 448'000, 0.0f}}),
       {447'200, 352'800}},
      {"a quiet window ending after 28 s is not searched", segment_of(800'000, 0.5f, {{446'560, 448'160, 0.0f}}),
       {463'200, 336'800}},
      {"a loud cut never passes the end", segment_of(410'000, 0.5f, {{395'000, 410'000, 0.3f}}), {410'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pieces = split_segment_at_silence(c.segment);
    std::vector<std::size_t> lengths;
    for (const auto& p : pieces) lengths.push_back(p.samples.size());
    EXPECT_EQ(lengths, c.lengths);

    // Every sample once, in order; times interpolated, the last piece ends at the segment's end.
    std::vector<float> joined;
    std::size_t offset = 0;
    // Works out at 0.0625 ms. With 400,001 samples, the second piece starts at 1,000 + 368,800 *
    // 0.0625 = 24,050 ms.
    const double ms_per_sample = (c.segment.end_ms - c.segment.start_ms) / static_cast<double>(c.segment.samples.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const auto& p = pieces[i];
      joined.insert(joined.end(), p.samples.begin(), p.samples.end());
      EXPECT_DOUBLE_EQ(p.start_ms, c.segment.start_ms + ms_per_sample * static_cast<double>(offset)) << i;
      // Before this step `offset` is the piece's first sample, after it the first sample of the
      // next piece, so the start is checked above and the end below.
      offset += p.samples.size();
      if (i + 1 < pieces.size()) {
        EXPECT_DOUBLE_EQ(p.end_ms, c.segment.start_ms + ms_per_sample * static_cast<double>(offset)) << i;
        // Exact equality, unlike the checks against computed times: neighbours must share the very
        // same boundary value, with no gap or overlap.
        EXPECT_EQ(p.end_ms, pieces[i + 1].start_ms) << i;
      }
      EXPECT_EQ(p.confidence, 0.8f);
    }
    EXPECT_EQ(joined, c.segment.samples);
    // A segment returned whole is left out here, so exact equality with the segment's end is asked
    // only after a real cut.
    if (pieces.back().samples.size() <= kMaxUnsplitSegmentSamples && pieces.size() > 1) {
      EXPECT_EQ(pieces.back().end_ms, c.segment.end_ms);
    }
  }
}

TEST(SplitSegmentAtSilence, LogsTheSilenceCut) {
  velmora::testing::LogCapture capture;
  split_segment_at_silence(segment_of(960'000, 0.5f, {{384'000, 385'600, 0.0f}}));
  log::flush();
  // The logged sample is the cut itself, 384,000 + 800, with no extra second because the window is
  // silent.
  EXPECT_EQ(capture.count("DEBUG", kBatchHelpersTestTarget, "Splitting at silence boundary: sample 384800 (RMS=0.0000)"), 1u);
}

TEST(TranscriptRecords, TrimmedTextFreshIdentifiersAndTimesInSeconds) {
  // The second text is wrapped in an em space and a no-break space in UTF-8, so trimming ASCII
  // whitespace alone would fail. The third is blank and has no length, yet must still produce a
  // record.
  const std::vector<TranscribedSegment> segments = {
      {"  Hello there.\n", 1'500.0, 4'250.0},
      {"\xE2\x80\x83Second line\xC2\xA0", 4'250.0, 9'000.0},
      {"   ", 9'000.0, 9'000.0},
  };
  auto records = build_transcript_records(segments);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "Hello there.");
  EXPECT_EQ(records[1].text, "Second line");
  EXPECT_EQ(records[2].text, "");
  // The form of a random (version 4) UUID in lower case: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  const std::regex id(R"(transcript-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  // The fraction is absent or has 3, 6 or 9 digits, and UTC is written as +00:00, not Z.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  for (const auto& r : records) {
    EXPECT_TRUE(std::regex_match(r.id, id)) << r.id;
    EXPECT_TRUE(std::regex_match(r.timestamp, stamp)) << r.timestamp;
  }
  EXPECT_NE(records[0].id, records[1].id);
  EXPECT_EQ(records[0].audio_start_time, 1.5);
  EXPECT_EQ(records[0].audio_end_time, 4.25);
  EXPECT_EQ(records[0].duration, 2.75);
  EXPECT_EQ(records[2].duration, 0.0);
}

TEST(BatchTranscriptsJson, SortedKeysSequenceIdsAndNullForMissingTimes) {
  TempDir dir;
  velmora::testing::LogCapture capture;
  // The second record lacks its start and has NaN as its end; JSON has no NaN, so both must come
  // out as null.
  std::vector<TranscriptRecord> records = {
      {"transcript-a", "First", "2025-01-31T14:03:21+00:00", 0.5, 2.0, 1.5},
      {"transcript-b", "Second", "2025-01-31T14:03:22.500+00:00", std::nullopt, NAN, 1.0},
  };
  ASSERT_TRUE(write_batch_transcripts_json(dir.path(), records));
  const std::string text = velmora::testing::read_file(dir / "transcripts.json");
  auto doc = core::parse_json(text);
  ASSERT_TRUE(doc.has_value()) << text;
  // The write time can't be known beforehand, so it is taken from the file and put into the
  // expected text. This checks its place, not its value.
  const std::string stamp = (*doc)["last_updated"];
  const std::string expected =
      "{\n"
      "  \"last_updated\": \"" + stamp + "\",\n"
      "  \"segments\": [\n"
      "    {\n"
      "      \"audio_end_time\": 2.0,\n"
      "      \"audio_start_time\": 0.5,\n"
      "      \"duration\": 1.5,\n"
      "      \"id\": \"transcript-a\",\n"
      "      \"sequence_id\": 0,\n"
      "      \"text\": \"First\",\n"
      "      \"timestamp\": \"2025-01-31T14:03:21+00:00\"\n"
      "    },\n"
      "    {\n"
      "      \"audio_end_time\": null,\n"
      "      \"audio_start_time\": null,\n"
      "      \"duration\": 1.0,\n"
      "      \"id\": \"transcript-b\",\n"
      "      \"sequence_id\": 1,\n"
      "      \"text\": \"Second\",\n"
      "      \"timestamp\": \"2025-01-31T14:03:22.500+00:00\"\n"
      "    }\n"
      "  ],\n"
      "  \"total_segments\": 2,\n"
      "  \"version\": \"1.0\"\n"
      "}";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(velmora::testing::temporaries_in(dir.path()), std::vector<std::string>{});
  log::flush();
  EXPECT_EQ(capture.count("INFO", kBatchHelpersTestTarget,
                          "Wrote transcripts.json with 2 segments to " + (dir / "transcripts.json").string()),
            1u);

  // An empty batch replaces the file with an empty list.
  ASSERT_TRUE(write_batch_transcripts_json(dir.path(), {}));
  auto empty = core::parse_json(velmora::testing::read_file(dir / "transcripts.json"));
  ASSERT_TRUE(empty.has_value());
  // No records must still give an empty array, not null or a missing key.
  EXPECT_EQ((*empty)["segments"], core::Json::array());
  EXPECT_EQ((*empty)["total_segments"], 0);
  EXPECT_EQ((*empty)["version"], "1.0");

  // The folder is not created on demand: the write fails and hands back the system's error text.
  auto missing = write_batch_transcripts_json(dir / "no-such-folder", records);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(UnloadModelAfterBatch, KeepsTheModelWhileARecordingRuns) {
  TempDir dir;
  velmora::testing::LogCapture capture;
  parakeet_engine::reset_parakeet_engine_for_tests();
  parakeet_engine::reset_configured_models_dir_for_tests();
  unload_model_after_batch();  // no engine: nothing happens

  parakeet_engine::set_up_configured_models_dir(dir.path());
  ASSERT_TRUE(parakeet_engine::init_parakeet_engine());
  auto engine = parakeet_engine::current_parakeet_engine();
  // Setting the id alone makes the engine count as loaded; no model files are needed.
  engine->loaded_model_id.set(std::string("parakeet-test"));

  IS_RECORDING.store(true);
  unload_model_after_batch();
  EXPECT_EQ(engine->loaded_model_id.get(), std::optional<std::string>("parakeet-test"));
  // Cleared before the second unload, which would otherwise be skipped too, and so that later
  // tests don't see a recording.
  IS_RECORDING.store(false);
  log::flush();
  EXPECT_EQ(capture.count("INFO", kBatchHelpersTestTarget, "Skipping model unload after batch: recording in progress"), 1u);

  unload_model_after_batch();
  EXPECT_FALSE(engine->loaded_model_id.get().has_value());

  // Drops the shared engine and folder setting before the temporary folder goes, so that later
  // tests don't inherit them.
  parakeet_engine::reset_parakeet_engine_for_tests();
  parakeet_engine::reset_configured_models_dir_for_tests();
}

}  // namespace
}  // namespace velmora::audio
