// The live transcription task and worker on the stand-in model: ordered updates and
// their payloads, the progress and end-of-input events, and exact loss counts when the
// worker dies.
#include <gtest/gtest.h>

#include "audio/log_capture.h"
#include "audio/transcription/live_state.h"
#include "audio/transcription/transcript_events.h"
#include "audio/transcription/worker.h"
#include "core/channel.h"
#include "core/events.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
#include "parakeet_engine/live_test_support.h"

namespace velmora::audio::transcription {
namespace {

using namespace testing;
using core::Json;
// The worker's log target. Counts against it match part of a line, which lets the tests leave out
// values that vary, such as elapsed times.
constexpr const char* kLiveWorkerTestTarget = "app_lib::audio::transcription::worker";

// Each test gets an engine of its own with the model already in it, and a sink that records the
// events the task emits. The engine reaches the task through the options, so the process-wide
// engine plays no part here.
class LiveTask : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = engine_with_model(dir_.path());
    app_.events = sink_;
    // 2026-03-01 09:05:07 UTC
    app_.clock = std::make_shared<core::FakeClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1772355907)));
    // The flag outlives a recording. Without the reset, a recording in an earlier test would have
    // used up the announcement that these tests expect.
    reset_speech_detected();
  }
  // Without an argument the fixture's engine is wrapped for the task; tests of failures pass a
  // wrapper of their own. The lambda captures the shared pointer by value, so the engine lives as
  // long as the options that refer to it.
  TranscriptionTaskOptions options(std::shared_ptr<TranscriptionEngine> engine = nullptr) {
    if (!engine) engine = std::make_shared<ParakeetTranscriptionEngine>(engine_);
    TranscriptionTaskOptions o;
    o.set_up_engine = [engine]() -> std::expected<std::shared_ptr<TranscriptionEngine>, std::string> { return engine; };
    return o;
  }
  // Runs a whole recording: `chunks` are queued, the input is closed, the task awaited.
  void run_recording(std::vector<AudioChunk> chunks, TranscriptionTaskOptions o) {
    // Everything is queued before the task starts, so nothing drains the channel meanwhile and a
    // recording may hold at most 512 chunks. A test that needs more has to send while the task
    // runs.
    auto [tx, rx] = core::bounded_channel<AudioChunk>(512);
    for (auto& c : chunks) ASSERT_TRUE(tx.try_send(std::move(c)).has_value());
    // Closing before the start fixes the totals: the task finds the complete input and its end, so
    // events such as "3 chunks queued" do not depend on timing.
    tx.close();
    auto task = start_transcription_task(app_, std::move(rx), std::move(o));
    // The limit turns a hung task into a failed assertion instead of a test that never ends.
    auto done = task.wait_for(60s);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // Returns the payloads in the order they were emitted. The window check uses EXPECT because an
  // ASSERT cannot be used in a function that returns a value.
  std::vector<Json> payloads(const char* event) const {
    std::vector<Json> out;
    for (const auto& e : sink_->events_named(event)) {
      EXPECT_FALSE(e.window.has_value()) << event << " goes to every window";
      out.push_back(e.payload);
    }
    return out;
  }

  velmora::testing::TempDir dir_;
  std::shared_ptr<pe::ParakeetEngine> engine_;
  std::shared_ptr<core::RecordingEventSink> sink_ = std::make_shared<core::RecordingEventSink>();
  core::AppHandle app_;
};

TEST_F(LiveTask, SegmentsBecomeOrderedUpdatesWithProgressAndOneSpeechAnnouncement) {
  // The counter is shared by the whole process and earlier tests may have advanced it, so the
  // expected numbers are relative to its value now.
  const std::uint64_t first_sequence = transcript_sequence().load();
  std::vector<AudioChunk> chunks;
  chunks.push_back(segment(0, 1.0, word_audio(1)));
  chunks.push_back(segment(1, 4.0, word_audio(-1)));  // silence: no text
  chunks.push_back(segment(2, 12.5, word_audio(2)));
  run_recording(std::move(chunks), options());

  const auto updates = payloads(kTranscriptUpdateEvent);
  ASSERT_EQ(updates.size(), 2u);
  const double d = static_cast<double>(word_audio(1).size()) / 16000.0;  // two frames
  Json first = Json::object();
  first["text"] = "hello";
  first["timestamp"] = "09:05:07";
  first["source"] = "Audio";
  first["sequence_id"] = first_sequence;
  first["chunk_start_time"] = 1.0;
  first["is_partial"] = false;
  // Widened to double, 0.85f is about 0.8500000238. The expected value goes through json_f32 to
  // take the same form as the one in the payload.
  first["confidence"] = core::json_f32(0.85f);
  first["audio_start_time"] = 1.0;
  first["audio_end_time"] = 1.0 + d;
  first["duration"] = d;
  // Comparing the dumped text checks the field names, their order and the absence of extra fields
  // as well as the values.
  EXPECT_EQ(core::dump_json(updates[0]), core::dump_json(first));
  auto read_back = transcript_update_from_json(updates[0]);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(read_back->text, "hello");
  EXPECT_EQ(read_back->sequence_id, first_sequence);
  EXPECT_FLOAT_EQ(read_back->confidence, 0.85f);
  EXPECT_EQ(updates[1]["text"], "world");
  // The silent chunk between the two words takes no sequence number: numbers go to updates, not to
  // chunks.
  EXPECT_EQ(updates[1]["sequence_id"], first_sequence + 1);
  EXPECT_EQ(updates[1]["chunk_start_time"], 12.5);

  const auto progress = payloads(kTranscriptionProgressEvent);
  // Silence gives no update but still counts as completed, hence three progress events for two
  // updates.
  ASSERT_EQ(progress.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(progress[i]["chunks_completed"], i + 1);
    EXPECT_EQ(progress[i]["worker_id"], 0);
  }
  EXPECT_EQ(core::dump_json(progress[2]),
            R"j({"chunks_completed":3,"chunks_queued":3,"message":"Worker 0 processing... (3/3)",)j"
            R"j("progress_percentage":100,"worker_id":0})j");

  // One announcement, before the first update. (The end of input is announced when the
  // input closes, which here is before any transcription.)
  const auto all = sink_->events();
  // Other events are left out, since only the place of the announcement relative to the updates
  // matters here.
  std::vector<std::string> order;
  for (const auto& e : all) {
    if (e.name == kSpeechDetectedEvent || e.name == kTranscriptUpdateEvent) order.push_back(e.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{kSpeechDetectedEvent, kTranscriptUpdateEvent, kTranscriptUpdateEvent}));
  EXPECT_EQ(core::dump_json(payloads(kSpeechDetectedEvent)[0]), R"({"message":"Speech activity detected"})");
  EXPECT_EQ(core::dump_json(payloads(kQueueCompleteEvent)[0]),
            R"({"message":"3 chunks queued for processing - waiting for completion","total_chunks":3})");
  EXPECT_TRUE(sink_->events_named(kChunkLossEvent).empty());
}

TEST_F(LiveTask, TheLogsKeepLengthsAndTimesButNotWhatWasSaid) {
  velmora::testing::LogCapture capture;  // every level
  std::vector<AudioChunk> chunks;
  chunks.push_back(segment(0, 1.0, word_audio(1)));
  chunks.push_back(segment(1, 4.0, word_audio(2)));
  run_recording(std::move(chunks), options());
  ASSERT_EQ(payloads(kTranscriptUpdateEvent).size(), 2u);
  log::flush();
  // Searches the captured lines of all targets, not just the worker's, for the two words that were
  // recognised.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("hello"), std::string::npos) << line;
    EXPECT_EQ(line.find("world"), std::string::npos) << line;
  }
  // The five characters are those of "hello" without the leading space of its token. The elapsed
  // time after "in " varies and is not compared.
  EXPECT_EQ(capture.count("INFO", kLiveWorkerTestTarget, "Parakeet transcription complete for chunk 0: 5 chars in "), 1u);
  EXPECT_EQ(capture.count("INFO", kLiveWorkerTestTarget, "Parakeet transcription complete for chunk 1: 5 chars in "), 1u);
}

TEST_F(LiveTask, PayloadOfASegmentAtTwelveAndAHalfSecondsOfOneAndAHalfSeconds) {
  // 24,000 samples: the word, then silence frames up to the length. Each silence frame
  // moves the decoder on four frames, so that the 1,500 frames take some 400 decoder
  // steps rather than one each.
  auto samples = word_audio(5);
  // The loop may run past the target by part of a frame, so the resize below cuts to exactly
  // 24,000 samples, which is 1.5 seconds at 16,000 per second.
  while (samples.size() < 24'000) {
    auto blank = pe::testing::frame({pe::testing::moves(4)});
    samples.insert(samples.end(), blank.begin(), blank.end());
  }
  samples.resize(24'000);
  std::vector<AudioChunk> chunks;
  chunks.push_back(segment(7, 12.5, samples));
  run_recording(std::move(chunks), options());
  const auto updates = payloads(kTranscriptUpdateEvent);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["text"], "again");
  EXPECT_EQ(updates[0]["chunk_start_time"], 12.5);
  EXPECT_EQ(updates[0]["audio_start_time"], 12.5);
  EXPECT_EQ(updates[0]["duration"], 1.5);
  // The end is start plus duration, 12.5 + 1.5. These values are exact in binary, so plain
  // equality is enough.
  EXPECT_EQ(updates[0]["audio_end_time"], 14.0);
  EXPECT_EQ(updates[0]["is_partial"], false);
  EXPECT_EQ(updates[0]["source"], "Audio");
}

TEST_F(LiveTask, NoSpeechEndsWithAnEmptyQueueAndNoLoss) {
  run_recording({}, options());
  // at(0) throws when the event is missing, which fails the test cleanly; indexing an empty vector
  // would be undefined.
  EXPECT_EQ(core::dump_json(payloads(kQueueCompleteEvent).at(0)),
            R"({"message":"0 chunks queued for processing - waiting for completion","total_chunks":0})");
  EXPECT_TRUE(sink_->events_named(kTranscriptUpdateEvent).empty());
  EXPECT_TRUE(sink_->events_named(kChunkLossEvent).empty());
}

TEST_F(LiveTask, FailedAndEmptyChunksAreCountedAndReported) {
  // An empty chunk, a chunk the engine refuses (no model: unloaded between check and
  // inference is simulated by an engine whose transcription fails), then a good one.
  class RefusingOnce final : public TranscriptionEngine {
   public:
    explicit RefusingOnce(std::shared_ptr<TranscriptionEngine> inner) : inner_(std::move(inner)) {}
    std::string display_name() const override { return inner_->display_name(); }
    // Reports a model at all times, so that the chunk gets past the worker's check and fails in
    // the transcription itself.
    bool is_model_loaded() const override { return true; }
    std::optional<std::string> current_model() const override { return inner_->current_model(); }
    std::expected<std::string, std::string> transcribe(std::vector<float> samples) override {
      // exchange returns the earlier value: false on the first call, which is refused, and true
      // from then on, which delegates.
      if (!refused_.exchange(true)) return std::unexpected(std::string("session lost"));
      return inner_->transcribe(std::move(samples));
    }

   private:
    std::shared_ptr<TranscriptionEngine> inner_;
    std::atomic<bool> refused_{false};
  };
  velmora::testing::LogCapture capture;
  std::vector<AudioChunk> chunks;
  chunks.push_back(segment(0, 0.0, {}));
  chunks.push_back(segment(1, 1.0, word_audio(1)));
  chunks.push_back(segment(2, 2.0, word_audio(2)));
  run_recording(std::move(chunks),
                options(std::make_shared<RefusingOnce>(std::make_shared<ParakeetTranscriptionEngine>(engine_))));

  EXPECT_EQ(core::dump_json(payloads(kTranscriptionErrorEvent).at(0)),
            R"({"actionable":false,"error":"Transcription engine failed: session lost",)"
            R"("userMessage":"Transcription failed: Transcription engine failed: session lost"})");
  // The warning's payload is a bare JSON string, while the error's is an object.
  EXPECT_EQ(core::dump_json(payloads(kTranscriptionWarningEvent).at(0)), R"("Transcription engine failed: session lost")");
  const auto progress = payloads(kTranscriptionProgressEvent);
  ASSERT_EQ(progress.size(), 2u);  // none for the empty chunk
  // The first progress event already says 2: the empty chunk was counted without an event, and the
  // refused one is the second.
  EXPECT_EQ(progress[0]["chunks_completed"], 2);
  EXPECT_EQ(progress[1]["chunks_completed"], 3);
  ASSERT_EQ(payloads(kTranscriptUpdateEvent).size(), 1u);
  // The refusal fell on chunk 1, so the empty chunk never reached the engine. Had it done so, it
  // would have used up the refusal and "hello" would have appeared too.
  EXPECT_EQ(payloads(kTranscriptUpdateEvent)[0]["text"], "world");
  // A chunk that was tried and failed is still completed. Loss means chunks that were queued and
  // never finished.
  EXPECT_TRUE(sink_->events_named(kChunkLossEvent).empty());
  log::flush();
  EXPECT_EQ(capture.count("WARN", kLiveWorkerTestTarget, "Audio chunk 0 is empty, skipping transcription"), 1u);
  EXPECT_EQ(capture.count("INFO", kLiveWorkerTestTarget, "Worker 0: Audio too short: 0 samples (minimum 1600)"), 1u);
  EXPECT_EQ(capture.count("INFO", kLiveWorkerTestTarget, "🎉 ALL 3 chunks processed successfully - ZERO chunks lost!"), 1u);
}

// The first chunk completes, the second throws inside the engine and the third is never taken: 3
// queued minus 1 completed leaves 2 lost. The task itself still ends normally, which run_recording
// asserts.
TEST_F(LiveTask, WorkerDyingOnTheSecondOfThreeChunksLosesExactlyTwo) {
  velmora::testing::LogCapture capture;
  std::vector<AudioChunk> chunks;
  for (std::uint64_t i = 0; i < 3; ++i) chunks.push_back(segment(i, static_cast<double>(i), word_audio(1)));
  run_recording(std::move(chunks),
                options(std::make_shared<ThrowingEngine>(std::make_shared<ParakeetTranscriptionEngine>(engine_), 2)));

  EXPECT_EQ(payloads(kTranscriptUpdateEvent).size(), 1u);
  EXPECT_EQ(core::dump_json(payloads(kChunkLossEvent).at(0)),
            R"({"chunks_completed":1,"chunks_lost":2,"chunks_queued":3,)"
            R"("message":"Some transcript chunks may have been lost during shutdown"})");
  log::flush();
  EXPECT_EQ(capture.count("ERROR", kLiveWorkerTestTarget, "❌ Worker 0 panicked: decoder state out of range"), 1u);
  // The open-ended text matches the record of each attempt, so ten matches together with the
  // numbered check below show that the count is repeated ten times before the loss is declared.
  EXPECT_EQ(capture.count("WARN", kLiveWorkerTestTarget, "⚠️ Chunk count mismatch (attempt "), 10u);
  EXPECT_EQ(capture.count("WARN", kLiveWorkerTestTarget, "(attempt 10): 3 queued, 1 completed"), 1u);
  EXPECT_EQ(capture.count("ERROR", kLiveWorkerTestTarget, "❌ CRITICAL: After 10 attempts, chunk loss detected: 3 queued, 1 completed"),
            1u);
}

TEST_F(LiveTask, AfterTheWorkerDiesTheDispatcherDrainsAndCountsEverySegment) {
  // Far more segments than the worker channel holds, sent while the task runs: the
  // dispatcher must neither hang nor miss a count.
  auto [tx, rx] = core::bounded_channel<AudioChunk>(512);
  // Throwing on the very first transcription means that nothing completes, so the loss must equal
  // the number sent.
  auto o = options(std::make_shared<ThrowingEngine>(std::make_shared<ParakeetTranscriptionEngine>(engine_), 1));
  // The worker is gone after the first segment, so waiting longer for stragglers would only slow
  // the test.
  o.straggler_wait = 1ms;
  auto task = start_transcription_task(app_, std::move(rx), std::move(o));
  constexpr std::uint64_t kSegments = 1'000;
  for (std::uint64_t i = 0; i < kSegments; ++i) {
    // With 1,000 segments and room for 512, the sends can all succeed only if the task keeps
    // taking input after its worker has died.
    ASSERT_TRUE(tx.send(segment(i, static_cast<double>(i), word_audio(1))).has_value());
  }
  tx.close();
  ASSERT_TRUE(task.wait_for(60s).has_value());
  const auto loss = payloads(kChunkLossEvent);
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(loss[0]["chunks_queued"], kSegments);
  EXPECT_EQ(loss[0]["chunks_completed"], 0);
  EXPECT_EQ(loss[0]["chunks_lost"], kSegments);
  EXPECT_EQ(payloads(kQueueCompleteEvent).at(0)["total_chunks"], kSegments);
}

TEST_F(LiveTask, ModelUnloadedMidRecordingDiscardsLaterSegmentsWithoutLoss) {
  auto [tx, rx] = core::bounded_channel<AudioChunk>(512);
  auto task = start_transcription_task(app_, std::move(rx), options());
  ASSERT_TRUE(tx.send(segment(0, 0.0, word_audio(1))).has_value());
  // Waits until the first segment is finished before the model goes. Without this, the unload
  // could overtake that segment and the single update expected below would depend on timing.
  ASSERT_EQ(sink_->wait_for(kTranscriptionProgressEvent, 1, 30s).size(), 1u);
  ASSERT_TRUE(pe::unload_parakeet_model(*engine_));
  ASSERT_TRUE(tx.send(segment(1, 1.0, word_audio(2))).has_value());
  ASSERT_TRUE(tx.send(segment(2, 2.0, word_audio(5))).has_value());
  tx.close();
  ASSERT_TRUE(task.wait_for(60s).has_value());
  EXPECT_EQ(payloads(kTranscriptUpdateEvent).size(), 1u);
  // The two later segments give neither an update nor progress, so the one event is still that of
  // the first segment.
  EXPECT_EQ(payloads(kTranscriptionProgressEvent).size(), 1u);
  // Discarded segments must not be reported as lost, in contrast to those left behind by a worker
  // that died.
  EXPECT_TRUE(sink_->events_named(kChunkLossEvent).empty());
}

TEST_F(LiveTask, ASecondRecordingContinuesTheSequenceAndAnnouncesSpeechAgain) {
  std::vector<AudioChunk> first;
  first.push_back(segment(0, 0.0, word_audio(1)));
  run_recording(std::move(first), options());
  const auto last = payloads(kTranscriptUpdateEvent).at(0)["sequence_id"].get<std::uint64_t>();
  // Clearing the sink makes at(0) below refer to the second recording's update and keeps the first
  // announcement out of the count.
  sink_->clear();
  reset_speech_detected();
  std::vector<AudioChunk> second;
  // Chunk id and start time repeat those of the first recording, so the next sequence number
  // cannot come from either of them.
  second.push_back(segment(0, 0.0, word_audio(2)));
  run_recording(std::move(second), options());
  EXPECT_EQ(payloads(kTranscriptUpdateEvent).at(0)["sequence_id"], last + 1);
  EXPECT_EQ(sink_->events_named(kSpeechDetectedEvent).size(), 1u);
}

TEST_F(LiveTask, SegmentsAtAnotherRateAreResampledBeforeInference) {
  std::vector<AudioChunk> chunks;
  // One second of silence: 48,000 samples at 48,000 per second, which become 16,000 at the
  // engine's rate.
  chunks.push_back(segment(0, 3.0, std::vector<float>(48'000, 0.0f), 48'000));
  run_recording(std::move(chunks), options());
  // Silence transcribes to nothing; the chunk is still completed with progress.
  ASSERT_EQ(payloads(kTranscriptionProgressEvent).size(), 1u);
  EXPECT_TRUE(sink_->events_named(kTranscriptUpdateEvent).empty());
}

TEST(LiveTaskSetUp, WithoutEngineOrModelTheTaskReportsAndClosesItsInput) {
  pe::testing::ProcessSlots slots;
  velmora::testing::TempDir dir;
  struct Case {
    bool create_engine;
    std::string error;
  };
  // The order of the cases matters. The engine made for the second case stays in the process
  // slots, so the case without an engine has to come first.
  for (const auto& c : {Case{false, "Parakeet engine not initialized. This should not happen after validation."},
                        Case{true, "Parakeet engine initialized but no model loaded. This should not happen after "
                                   "validation."}}) {
    if (c.create_engine) {
      pe::set_up_configured_models_dir(dir.path());
      ASSERT_TRUE(pe::init_parakeet_engine().has_value());
    }
    core::AppHandle app;
    auto sink = std::make_shared<core::RecordingEventSink>();
    app.events = sink;
    auto [tx, rx] = core::bounded_channel<AudioChunk>(512);
    // No options are passed, so the default set-up runs and looks for the process's engine.
    auto task = start_transcription_task(app, std::move(rx));
    ASSERT_TRUE(task.wait_for(30s).has_value());
    // The sender sees the channel closed although it never closed it itself: a recorder still
    // sending learns that nobody takes its segments.
    EXPECT_TRUE(tx.is_closed());
    const auto errors = sink->events_named(kTranscriptionErrorEvent);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["error"], c.error);
    // Actionable, because the user can change the model settings; the failure of a single chunk is
    // reported as not actionable.
    EXPECT_EQ(errors[0].payload["actionable"], true);
    EXPECT_EQ(errors[0].payload["userMessage"],
              "Recording failed: Unable to initialize speech recognition. Please check your model settings.");
    // The task ends before it takes any input, so no end of the queue is announced.
    EXPECT_TRUE(sink->events_named(kQueueCompleteEvent).empty());
  }
}

TEST(LiveTaskSetUp, TheProcessEngineWithAModelIsUsed) {
  pe::testing::ProcessSlots slots;
  velmora::testing::TempDir dir;
  pe::set_up_configured_models_dir(dir.path());
  ASSERT_TRUE(pe::init_parakeet_engine().has_value());
  auto engine = pe::current_parakeet_engine();
  auto model = pe::load_parakeet_model_files(pe::testing::kGoodModel, true);
  ASSERT_TRUE(model.has_value());
  // The loaded state is held in two places, the model and its id, and both have to be set. The
  // temporary lock guard lasts until the end of the statement.
  engine->loaded_model.lock()->emplace(std::move(*model));
  *engine->loaded_model_id.lock() = pe::testing::kV3;
  velmora::testing::LogCapture capture;
  auto live = set_up_live_engine();
  ASSERT_TRUE(live.has_value()) << live.error();
  // The set-up is the engine module's: its records carry that module's target.
  log::flush();
  constexpr const char* kEngineTarget = "app_lib::audio::transcription::engine";
  EXPECT_EQ(capture.count("INFO", kEngineTarget, "🦜 Initializing Parakeet transcription engine"), 1u);
  EXPECT_EQ(capture.count("INFO", kEngineTarget, "✅ Parakeet model 'parakeet-tdt-0.6b-v3-int8' already loaded"), 1u);
  EXPECT_EQ((*live)->display_name(), "Parakeet (direct)");
  EXPECT_EQ((*live)->current_model(), std::optional<std::string>(pe::testing::kV3));
  // Running a word through the result shows that the set-up wrapped this very engine with its
  // model, beyond what the name and id say.
  auto text = (*live)->transcribe(word_audio(2));
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "world");
}

TEST(LiveEventPayloads, UpdatesMissingAFieldAreRefused) {
  TranscriptUpdate update;
  update.text = "hi";
  update.sequence_id = 4;
  const Json good = to_json(update);
  ASSERT_TRUE(transcript_update_from_json(good).has_value());
  EXPECT_EQ(*transcript_update_from_json(good), update);
  for (const char* key : {"text", "sequence_id", "duration"}) {
    // Starts from a fresh copy for each key, so exactly one field is missing and the error must
    // name that one.
    Json broken = good;
    broken.erase(key);
    auto read = transcript_update_from_json(broken);
    ASSERT_FALSE(read.has_value()) << key;
    EXPECT_NE(read.error().find(key), std::string::npos) << read.error();
  }
  Json negative = good;
  // The sequence number is unsigned. A negative value must be refused, not wrapped round to a very
  // large number.
  negative["sequence_id"] = -1;
  EXPECT_FALSE(transcript_update_from_json(negative).has_value());
}

TEST(LiveEventPayloads, UpdatesAlsoReadAsAnArrayOfTheTenValues) {
  TranscriptUpdate update;
  update.text = "hi";
  update.sequence_id = 4;
  update.duration = 1.5;
  const Json object = to_json(update);
  Json values = Json::array();
  // In the array form a value is known only by its position, so the values are pushed in the order
  // in which the object lists its fields.
  for (const auto& [key, value] : object.items()) values.push_back(value);
  auto read = transcript_update_from_json(values);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, update);

  struct Case {
    const char* what;
    Json payload;
    const char* error_part;
  };
  Json short_one = values;
  // Removes the last element, which leaves nine values. The count is checked against exactly ten,
  // so one too many is refused as well.
  short_one.erase(short_one.size() - 1);
  Json long_one = values;
  long_one.push_back(1.0);
  Json swapped = values;
  // The length stays right, but position 0 now holds the number 4 where a string belongs, so the
  // reader must fail on `text`.
  std::swap(swapped[0], swapped[3]);  // text and sequence_id change places
  const Case cases[] = {
      {"nine values", short_one, "holds 9 values"},
      {"eleven values", long_one, "holds 11 values"},
      {"values out of order", swapped, "`text`"},
  };
  for (const Case& c : cases) {
    auto refused = transcript_update_from_json(c.payload);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_NE(refused.error().find(c.error_part), std::string::npos) << c.what << ": " << refused.error();
  }
}

TEST(LiveEventPayloads, ProgressPercentageCutsTowardZero) {
  // Two of three is 66.67 percent and gives 66, not 67. An empty queue counts as complete, so 0 of
  // 0 gives 100 and there is no division by zero.
  EXPECT_EQ(progress_percentage(2, 3), 66u);
  EXPECT_EQ(progress_percentage(0, 0), 100u);
  EXPECT_EQ(progress_percentage(3, 3), 100u);
  EXPECT_EQ(progress_percentage(0, 5), 0u);
}

TEST(LiveLanguagePreference, StoresTheChosenLanguage) {
  EXPECT_TRUE(set_language_preference("de").has_value());
  EXPECT_EQ(language_preference(), "de");
  // Only acceptance is checked here: a value that is not a language code must be taken as well.
  EXPECT_TRUE(set_language_preference("auto-translate").has_value());
}

}  // namespace
}  // namespace velmora::audio::transcription
