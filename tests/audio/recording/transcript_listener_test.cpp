// The transcript listener: `transcript-update` payloads become the active recording's
// history and its transcripts.json, written off the emitting thread.
#include <gtest/gtest.h>

#include <limits>

#include "audio/log_capture.h"
#include "audio/recording/recording_manager_rig.h"
#include "audio/recording/transcript_listener.h"
#include "audio/transcription/transcript_events.h"
#include "support/temp_dir.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using transcription::TranscriptUpdate;

// Builds an update whose times follow from its sequence number: sequence 6 with duration 1 starts
// at 6, ends at 7 and is stamped "14:05:06". The modulo keeps the stamp at one final digit for
// larger sequences. An infinite duration makes the end time infinite as well, while the start
// stays finite.
TranscriptUpdate update(std::uint64_t sequence, std::string text, double duration = 1.0) {
  TranscriptUpdate u;
  u.text = std::move(text);
  u.timestamp = "14:05:0" + std::to_string(sequence % 10);
  u.sequence_id = sequence;
  u.chunk_start_time = static_cast<double>(sequence);
  u.confidence = 0.85f;
  u.audio_start_time = static_cast<double>(sequence);
  u.audio_end_time = static_cast<double>(sequence) + duration;
  u.duration = duration;
  return u;
}

core::Json payload(const TranscriptUpdate& u) { return transcription::to_json(u); }

// The same ten values as an array, in field order.
core::Json array_payload(const TranscriptUpdate& u) {
  const core::Json object = transcription::to_json(u);
  core::Json out = core::Json::array();
  // The keys are dropped, so each value is known only by its position, and the array is right only
  // while the object iterates in field order.
  for (const auto& [key, value] : object.items()) out.push_back(value);
  return out;
}

// The object is taken by value, so erasing the key leaves the caller's payload whole.
core::Json without(core::Json object, const char* key) {
  object.erase(key);
  return object;
}

// A running recording in `RECORDING_MANAGER` on the in-memory capture layer; taken out
// again, stopped and destroyed at the end.
struct ActiveRecording {
  // Declared first and so destroyed last: the destructor body stops the recording before the
  // directory it writes into goes away.
  velmora::testing::TempDir dir;
  std::shared_ptr<platform::FakeAudioHost> host = std::make_shared<platform::FakeAudioHost>();

  explicit ActiveRecording(std::optional<std::string> name) {
    host->add(testing::fake_microphone());
    auto manager = RecordingManager::create(dir / "Recordings", testing::fake_options(host));
    // Without a name no meeting folder is made, which is how a test gets a recording that has a
    // history but no file.
    if (name) manager->recording_saver().meeting_name.set(*name);
    auto started = manager->start(testing::input_device("Microphone"), nullptr, false, false);
    EXPECT_TRUE(started.has_value());
    RECORDING_MANAGER.set(std::move(manager));
  }
  // Stopped as the stop command does, so that its threads have ended (and logged their
  // last lines) before the test's log capture goes.
  ~ActiveRecording() {
    // Taking the manager empties the global slot for the next test. The result is null when the
    // test has already taken the manager itself, and then there is nothing left to stop.
    if (auto manager = RECORDING_MANAGER.take()) manager->stop_with_flush();
  }

  // The history after every write asked for so far has finished.
  std::vector<TranscriptFileSegment> settled_history() {
    // The slot stays locked for the whole call, so the manager cannot be taken while its writer
    // and history are in use. The writer must therefore be able to finish its queue without this
    // lock, or the wait below would never end.
    auto slot = RECORDING_MANAGER.lock();
    if (!*slot) return {};
    if (auto* writer = (*slot)->transcript_writer()) writer->wait_idle();
    auto& history = *(*slot)->recording_saver().transcript_history;
    std::lock_guard lock(history.mutex);
    return history.segments;
  }

  std::optional<std::filesystem::path> folder() {
    auto folders = testing::meeting_folders(dir / "Recordings");
    if (folders.empty()) return std::nullopt;
    return folders[0];
  }
};

std::string ids_of(const std::vector<TranscriptFileSegment>& segments) {
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : ",") + s.id + "=" + s.text;
  return out;
}

// A value that is not an object gives the marker "<no file>", which keeps a file that was never
// written apart from one with an empty segment list, which gives an empty string.
std::string ids_of(const core::Json& file) {
  std::string out;
  if (!file.is_object()) return "<no file>";
  for (const auto& s : file["segments"]) {
    out += (out.empty() ? "" : ",") + s["id"].get<std::string>() + "=" + s["text"].get<std::string>();
  }
  return out;
}

TEST(TranscriptListener, UpdatesBecomeTheHistoryAndItsFile) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    bool named = true;  // the recording has a meeting folder
    std::vector<core::Json> payloads;
    std::string history;  // ids and texts in list order
    std::string file;     // the same from transcripts.json; "<no file>" when none was written
  };
  const Case cases[] = {
      {"the same sequence replaced in place", true,
       {payload(update(1, "one")), payload(update(2, "two")), payload(update(1, "ONE"))}, "seg_1=ONE,seg_2=two",
       "seg_1=ONE,seg_2=two"},
      {"5 before 4 stays in arrival order", true, {payload(update(5, "five")), payload(update(4, "four"))},
       "seg_5=five,seg_4=four", "seg_5=five,seg_4=four"},
      {"no meeting folder: the list grows, no file", false, {payload(update(3, "three"))}, "seg_3=three",
       "<no file>"},
      {"a payload without confidence is ignored", true,
       {without(payload(update(1, "one")), "confidence"), core::Json("not json of an update")}, "", "<no file>"},
      {"the array form", true, {array_payload(update(8, "eight"))}, "seg_8=eight", "seg_8=eight"},
      {"an array one value short is ignored", true,
       {[] {
         // Removing the last element leaves nine of the ten values, so the length alone makes the
         // payload unacceptable.
         auto a = array_payload(update(8, "eight"));
         a.erase(a.size() - 1);
         return a;
       }()},
       "", "<no file>"},
      {"a non-finite duration", true, {payload(update(6, "six", infinity))}, "seg_6=six", "seg_6=six"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the recording so that it outlives it: the recording's threads log their last
    // lines while the capture still exists.
    velmora::testing::LogCapture logs;
    ActiveRecording recording(c.named ? std::optional<std::string>("Listener") : std::nullopt);
    for (const auto& p : c.payloads) on_transcript_update(p);
    // This has to come before the file is read, because settled_history waits for the pending
    // writes.
    EXPECT_EQ(ids_of(recording.settled_history()), c.history);
    auto folder = recording.folder();
    // The folder depends on the name alone, so it is there even when every payload was ignored;
    // only transcripts.json is then absent.
    ASSERT_EQ(folder.has_value(), c.named);
    auto file = folder ? testing::read_json_file(*folder / "transcripts.json") : core::Json();
    EXPECT_EQ(ids_of(file), c.file);
    if (!file.is_object()) continue;
    EXPECT_EQ(file["total_segments"], file["segments"].size());
    const auto& last = file["segments"].back();
    // Only the prefix is compared, since the last digits vary with the sequence number of the
    // case.
    EXPECT_EQ(last["display_time"].get<std::string>().substr(0, 6), "14:05:");
    // The confidence is the float 0.85f, and widening it to double gives these digits rather than
    // 0.85.
    EXPECT_EQ(last["confidence"], 0.8500000238418579);
    // The extra checks are chosen by the case's text, so that text and this literal must change
    // together or the checks are silently skipped.
    if (std::string(c.what) == "a non-finite duration") {
      // JSON has no infinity, so the file holds null. The end time is 6 plus infinity and becomes
      // null too, yet the segment itself is kept.
      EXPECT_TRUE(last["duration"].is_null());
      EXPECT_TRUE(last["audio_end_time"].is_null());
    }
    if (std::string(c.what) == "the same sequence replaced in place") {
      // The third payload reuses sequence 1, so it is logged as an update and the total stays at
      // 2.
      EXPECT_EQ(logs.count("INFO", "app_lib::audio::recording_saver",
                           "Updated transcript segment seg_1 (seq: 1) - total segments: 2"),
                1u);
    }
  }
}

TEST(TranscriptListener, WithoutARecordingNothingHappens) {
  velmora::testing::LogCapture logs;
  // The listener reaches the recording through this global, so the test means something only if
  // earlier tests have emptied it.
  ASSERT_FALSE(*RECORDING_MANAGER.lock());
  on_transcript_update(payload(update(1, "one")));
  // Nothing is logged for an event that finds no recording.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("transcript segment"), std::string::npos) << line;
}

TEST(TranscriptListener, ManyUpdatesFromSeveralThreadsAllReachTheFile) {
  ActiveRecording recording("Busy");
  constexpr std::uint64_t kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread has its own range of sequences, 0 to 49 for the first and 150 to 199 for the
      // last. No update replaces another, and the full 200 segments must appear.
      for (std::uint64_t i = 0; i < kEach; ++i) on_transcript_update(payload(update(t * kEach + i, "x")));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(recording.settled_history().size(), kThreads * kEach);
  // The last write holds everything: no earlier write lands after it.
  auto file = testing::read_json_file(*recording.folder() / "transcripts.json");
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["total_segments"], kThreads * kEach);
  EXPECT_EQ(testing::temporaries_in(*recording.folder()), std::vector<std::string>{});
}

TEST(TranscriptListener, TheStopWaitsForTheLastIncrementalWrite) {
  ActiveRecording recording("Stop");
  for (std::uint64_t i = 0; i < 20; ++i) on_transcript_update(payload(update(i, "words")));
  // Nothing waits for the writer here, so writes may still be pending, and the complete file
  // checked below depends on stop_with_flush finishing them.
  auto manager = RECORDING_MANAGER.take();
  ASSERT_TRUE(manager);
  // Events after the take find no recording.
  on_transcript_update(payload(update(99, "late")));
  manager->stop_with_flush();
  auto file = testing::read_json_file(*recording.folder() / "transcripts.json");
  // Sequences 0 to 19 make 20 segments; had the late update been accepted, there would be 21.
  EXPECT_EQ(file["total_segments"], 20);
}

}  // namespace
}  // namespace velmora::audio
