// What the import and the retranscription share after decoding: the model choice, the
// split of long segments, the transcription loop with its progress bands and the rows
// stored in one transaction.
#include <gtest/gtest.h>

#include <deque>

#include "audio/batch/batch_test_support.h"
#include "audio/batch/batch_transcription.h"
#include "audio/log_capture.h"

namespace velmora::audio {
namespace {

using velmora::testing::BatchApp;
using velmora::testing::ScriptedEngine;
using velmora::testing::TempDir;

// Pieces to transcribe, each over samples of its own that live as long as this.
struct LoopPieces {
  // Returns the object itself so that calls can be chained. The pieces are views into `storage`,
  // so a copy of this struct would still point at the original's samples; use it in place.
  LoopPieces& add(std::size_t samples, double start_ms = 0.0) {
    // A deque leaves existing elements where they are when it grows at the back, so views taken by
    // earlier calls stay valid.
    const std::vector<float>& audio = storage.emplace_back(samples, 0.1f);
    // At 16 kHz a millisecond is 16 samples: 2,000 samples starting at 900 ms end at 1,025 ms.
    pieces.push_back({audio, start_ms, start_ms + static_cast<double>(samples) / 16.0});
    return *this;
  }
  std::deque<std::vector<float>> storage;
  std::vector<SpeechPiece> pieces;
};

// Runs the loop over n back-to-back pieces of one second each and returns the percentages in the
// order they were reported. The engine's default script answers "words" to each call, so nothing
// fails on the way.
std::vector<std::uint32_t> transcribing_progress(BatchRoad road, std::size_t n) {
  ScriptedEngine engine;
  LoopPieces segments;
  for (std::size_t i = 0; i < n; ++i) segments.add(16'000, 1000.0 * static_cast<double>(i));
  std::vector<std::uint32_t> seen;
  auto done = transcribe_batch_segments(road, &engine, segments.pieces,
                                        {.progress = [&](std::uint32_t p, const std::string&) { seen.push_back(p); }});
  EXPECT_TRUE(done.has_value());
  return seen;
}

TEST(BatchTranscriptionLoop, ProgressBandsAreComputedInSinglePrecision) {
  // In 64 bits 3/11 × 55 and 6/11 × 55 fall just below 15 and 30 (39 and 54).
  EXPECT_EQ(transcribing_progress(BatchRoad::Retranscription, 11),
            (std::vector<std::uint32_t>{25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75}));
  // The import band starts at 30 and the fraction is cut off, not rounded: 1/4 of 50 is 12.5,
  // giving 42, and 3/4 is 37.5, giving 67. Piece i reports i/n, so the first one shows the bare
  // start of the band.
  EXPECT_EQ(transcribing_progress(BatchRoad::Import, 4), (std::vector<std::uint32_t>{30, 42, 55, 67}));
  EXPECT_EQ(banded_progress(25, 100), 30u);
  EXPECT_EQ(banded_progress(15, 99), 19u);
}

TEST(BatchTranscriptionLoop, SkipsShortSegmentsDropsEmptyTextsAndNamesTheFailingSegment) {
  ScriptedEngine engine;
  // Answers are matched to engine calls, not to segments. The first segment below is too short to
  // reach the engine, so the first text belongs to the second segment.
  engine.texts = {"  first line \n", " \t", "third"};
  LoopPieces segments;
  // The two sides of the length limit: 1,599 samples are skipped, while 1,600 (100 ms) are
  // transcribed.
  segments.add(1'599).add(1'600, 500.0).add(2'000, 900.0).add(3'000, 2000.0);
  std::vector<std::string> messages;
  auto kept = transcribe_batch_segments(
      BatchRoad::Import, &engine, segments.pieces,
      {.progress = [&](std::uint32_t, const std::string& message) { messages.push_back(message); }});
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(engine.sample_counts, (std::vector<std::size_t>{1'600, 2'000, 3'000}));
  ASSERT_EQ(kept->size(), 2u);  // the white-space answer is dropped
  EXPECT_EQ((*kept)[0].text, "  first line \n");  // kept as the engine said it; records trim
  EXPECT_EQ((*kept)[0].start_ms, 500.0);
  EXPECT_EQ((*kept)[1].text, "third");
  // A skipped segment still reports progress and counts in the total. Its 1,599 samples are 0.0999
  // s, shown as 0.1; the last segment's 3,000 are 0.1875 s, shown as 0.2.
  EXPECT_EQ(messages.front(), "Transcribing segment 1 of 4 (0.1s)...");
  EXPECT_EQ(messages.back(), "Transcribing segment 4 of 4 (0.2s)...");

  ScriptedEngine failing;
  failing.fail_on = 0;
  // The temporary LoopPieces lives until the end of this full expression, so its views hold for
  // the whole call. The error below counts segments from 0, whereas the progress messages count
  // from 1.
  auto failed = transcribe_batch_segments(BatchRoad::Retranscription, &failing, LoopPieces().add(1'600).pieces, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Parakeet transcription failed on segment 0: scripted failure");

  int checks = 0;
  auto cancelled = transcribe_batch_segments(BatchRoad::Import, &engine, segments.pieces,
                                             {.check_cancelled = [&]() -> std::expected<void, std::string> {
                                               // The first check passes and the second refuses, so
                                               // the run stops after it has begun. The callback's
                                               // own text comes back unchanged as the error, in
                                               // place of the segments kept so far.
                                               if (++checks == 2)
                                                 return std::unexpected(std::string("Import cancelled"));
                                               return {};
                                             }});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Import cancelled");
}

TEST(BatchTranscriptionLoop, OnlySegmentsAboveTwentyFiveSecondsAreSplitAndNothingIsCopied) {
  // Segments placed in one recording: [0, 400000), [400000, 800001), [900000, 901000).
  const std::vector<float> recording(1'000'000, 0.1f);
  // Times are set independently of the sample position: the second segment begins at sample
  // 400,000 (25 s) but is placed at 30,000 ms. Expected times must therefore follow the segment's
  // start_ms, not its offset in the recording.
  auto placed = [](std::size_t first, std::size_t end, double start_ms) {
    SpeechSegment s;
    s.start_ms = start_ms;
    s.end_ms = start_ms + static_cast<double>(end - first) / 16.0;
    s.first_sample = first;
    s.end_sample = end;
    return s;
  };
  // 400,000 samples are exactly 25 s and stay whole; one sample more is cut in two. The last
  // segment, 62.5 ms long, passes through because the split does not filter by length.
  const std::vector<SpeechSegment> segments = {placed(0, 400'000, 0.0), placed(400'000, 800'001, 30'000.0),
                                               placed(900'000, 901'000, 60'000.0)};
  auto pieces = split_long_segments(recording, segments);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].samples.size(), 400'000u);
  EXPECT_EQ(pieces[1].samples.size() + pieces[2].samples.size(), 400'001u);
  // Exact comparison works here: a sixteenth of a millisecond has an exact binary form, so the end
  // is precisely 55,000.0625.
  EXPECT_EQ(pieces[2].end_ms, 30'000.0 + 400'001.0 / 16.0);
  EXPECT_EQ(pieces[3].samples.size(), 1'000u);
  // Views of the recording itself, in order.
  EXPECT_EQ(pieces[0].samples.data(), recording.data());
  EXPECT_EQ(pieces[1].samples.data(), recording.data() + 400'000);
  EXPECT_EQ(pieces[2].samples.data(), pieces[1].samples.data() + pieces[1].samples.size());
  EXPECT_EQ(pieces[3].samples.data(), recording.data() + 900'000);
}

TEST(BatchModelChoice, ArgumentSettingsDefaultAndAlreadyLoaded) {
  struct Case {
    const char* name;
    std::optional<std::string> argument;
    const char* stored_sql;  // run before the choice (null: no settings row)
    std::optional<std::string> loaded;
    // Empty means the wanted model is already loaded, in which case no discovery is expected
    // either.
    std::vector<std::string> expected_loads;
  };
  const std::vector<Case> cases = {
      {"argument wins over the setting", "parakeet-tdt-0.6b-v2-int8",
       "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'parakeet', 'stored-model')", std::nullopt,
       {"parakeet-tdt-0.6b-v2-int8"}},
      {"no settings row", std::nullopt, nullptr, std::nullopt, {kDefaultBatchModel}},
      {"another provider", std::nullopt,
       "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'groq', 'whisper-large')", std::nullopt,
       {kDefaultBatchModel}},
      {"a Parakeet setting", std::nullopt,
       "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'parakeet', 'stored-model')",
       "other-model", {"stored-model"}},
      {"already loaded", std::nullopt, nullptr, kDefaultBatchModel, {}},
  };
  for (const Case& c : cases) {
    for (BatchRoad road : {BatchRoad::Import, BatchRoad::Retranscription}) {
      // Folder, database and engine are new for each case and road, so settings rows, the loaded
      // model and the call counters do not carry over.
      TempDir dir;
      BatchApp batch(dir.path());
      if (c.stored_sql) batch.exec(c.stored_sql);
      auto engine = std::make_shared<ScriptedEngine>();
      engine->loaded = c.loaded;
      auto services = velmora::testing::scripted_services(engine);
      auto chosen = engine_with_batch_model(road, services.engines, c.argument, batch.app);
      ASSERT_TRUE(chosen.has_value()) << c.name << ": " << chosen.error();
      EXPECT_EQ(engine->loads, c.expected_loads) << c.name;
      EXPECT_EQ(engine->discoveries, c.expected_loads.empty() ? 0 : 1) << c.name;
    }
  }
}

TEST(BatchModelChoice, FailuresInEachRoadsWords) {
  TempDir dir;
  BatchApp batch(dir.path());
  auto engine = std::make_shared<ScriptedEngine>();
  engine->discovery_error = "manifest unreadable";  // logged and passed over
  engine->load_error = "Model x not found";
  auto services = velmora::testing::scripted_services(engine);

  auto import = engine_with_batch_model(BatchRoad::Import, services.engines, "x", batch.app);
  ASSERT_FALSE(import.has_value());
  EXPECT_EQ(import.error(), "Failed to load model 'x': Model x not found");
  auto again = engine_with_batch_model(BatchRoad::Retranscription, services.engines, "x", batch.app);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Failed to load Parakeet model 'x': Model x not found");
  // One discovery per attempt: a failed load leaves no model loaded, so the second call starts
  // over.
  EXPECT_EQ(engine->discoveries, 2);

  // A missing table is a query error and is reported, unlike a missing row, which falls back to
  // the default model.
  batch.exec("DROP TABLE transcript_settings");
  auto import_query = engine_with_batch_model(BatchRoad::Import, services.engines, std::nullopt, batch.app);
  ASSERT_FALSE(import_query.has_value());
  EXPECT_TRUE(import_query.error().starts_with("Failed to query config: ")) << import_query.error();
  auto query = engine_with_batch_model(BatchRoad::Retranscription, services.engines, std::nullopt, batch.app);
  ASSERT_FALSE(query.has_value());
  EXPECT_TRUE(query.error().starts_with("Failed to query transcript config: ")) << query.error();

  core::AppHandle no_database;
  auto no_state = engine_with_batch_model(BatchRoad::Import, services.engines, std::nullopt, no_database);
  ASSERT_FALSE(no_state.has_value());
  EXPECT_EQ(no_state.error(), "App state not available");
  // A model named by the caller needs no database.
  engine->load_error.reset();
  // The discovery error is still set, so this success also shows that a failed discovery does not
  // prevent loading.
  EXPECT_TRUE(engine_with_batch_model(BatchRoad::Import, services.engines, "x", no_database).has_value());

  auto empty_slot = engine_with_batch_model(BatchRoad::Import, {}, "x", batch.app);
  ASSERT_FALSE(empty_slot.has_value());
  EXPECT_EQ(empty_slot.error(), "Parakeet engine not initialized");
}

TEST(BatchRows, StoredInOneTransactionOrNotAtAll) {
  TempDir dir;
  BatchApp batch(dir.path());
  batch.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('meeting-1', 'T', 'x', 'x')");
  // Building the records trims the text and turns milliseconds into seconds: " one " from 0 to
  // 1,500 ms becomes "one" with duration 1.5.
  const auto records = build_transcript_records({{" one ", 0.0, 1500.0}, {"two", 2000.0, 2500.0}});

  auto stored = store_batch_rows(*batch.pool, "meeting-1", records, {});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(batch.scalar("SELECT group_concat(transcript, '|') FROM (SELECT transcript FROM transcripts "
                         "WHERE meeting_id = 'meeting-1' ORDER BY audio_start_time)"),
            "one|two");
  EXPECT_EQ(batch.scalar("SELECT duration FROM transcripts WHERE transcript = 'one'"), "1.500000");

  // A meeting without a row: the first insert breaks the foreign key and the road's own
  // first statement is rolled back with it.
  auto refused = store_batch_rows(*batch.pool, "meeting-gone", records, [](database::Transaction& tx) {
    auto deleted = tx->execute("DELETE FROM transcripts WHERE meeting_id = 'meeting-1'");
    // Both returns spell out the type because a lambda without a declared return type must deduce
    // the same one from each.
    if (!deleted) return std::expected<void, std::string>(std::unexpected(deleted.error().text()));
    return std::expected<void, std::string>();
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Failed to insert transcript: ")) << refused.error();
  EXPECT_EQ(batch.scalar("SELECT count(*) FROM transcripts WHERE meeting_id = 'meeting-1'"), "2");

  // An error from the road's own step is passed on as it stands, without the insert prefix.
  auto own_error = store_batch_rows(*batch.pool, "meeting-1", records, [](database::Transaction&) {
    return std::expected<void, std::string>(std::unexpected(std::string("Failed to create meeting: no")));
  });
  ASSERT_FALSE(own_error.has_value());
  EXPECT_EQ(own_error.error(), "Failed to create meeting: no");
}

}  // namespace
}  // namespace velmora::audio
