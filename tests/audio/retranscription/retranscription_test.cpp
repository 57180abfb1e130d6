// Transcribing a stored meeting again, end to end: real decoding, the embedded speech
// detector on espeak-ng phrases, a real database, the scripted engine.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "audio/batch/batch_test_support.h"
#include "audio/batch/batch_transcription.h"
#include "audio/import/audio_file_fixtures.h"
#include "audio/log_capture.h"
#include "audio/recording_flag.h"
#include "audio/retranscription/retranscription.h"
#include "audio/retranscription/retranscription_commands.h"
#include "core/file_io.h"
#include "support/eventually.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::write_file;

// The tests expect speech detection to cut these into one segment a phrase, so a different number
// of phrases changes the segment counts and the list of engine texts below.
const std::vector<std::string> kRetranscribedPhrases = {"The budget review is on Monday.", "Send the numbers by noon."};

// What the recording pipeline writes.
constexpr const char* kRecordingMetadata = R"({
  "version": "1.0",
  "meeting_id": "meeting-1",
  "meeting_name": "Standup",
  "created_at": "2025-03-07T09:15:00+00:00",
  "completed_at": "2025-03-07T09:45:00+00:00",
  "duration_seconds": 1800.0,
  "devices": {
    "microphone": "Built-in",
    "system_audio": null
  },
  "audio_file": "audio.mp4",
  "transcript_file": "transcripts.json",
  "sample_rate": 48000,
  "status": "completed"
})";

// Each test starts with the stored meeting "meeting-1" and two old transcript rows. A test proves
// that a run replaced nothing by finding rows() still equal to "old line one|old line two". The
// folder holds no audio until the test puts some there.
class Retranscription : public ::testing::Test, protected velmora::testing::BatchRig {
 protected:
  // The progress, cancel and recording flags are globals that outlive a test, so they are cleared
  // before anything else runs.
  void SetUp() override {
    velmora::testing::clear_batch_flags();
    // The insert names no audio_start_time, so the two rows tie on it and rows() falls back to the
    // id: old-1 before old-2.
    add_standup_meeting(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES "
        "('old-1', 'meeting-1', 'old line one', '09:15:01'), ('old-2', 'meeting-1', 'old line two', '09:15:09')");
  }

  void with_speech() {
    velmora::testing::speech_file(meeting_folder / "audio.wav", kRetranscribedPhrases, {"-c:a", "pcm_s16le"});
  }

  // The language comes back in the completion payload, so the "de" here and the one in the
  // expected JSON must change together. Without an argument the request names no model.
  RetranscriptionRequest request(std::optional<std::string> model = std::nullopt) {
    return RetranscriptionRequest{
        .meeting_id = "meeting-1",
        .meeting_folder = meeting_folder.string(),
        .language = "de",
        .model = std::move(model)};
  }
  // Runs the task on the calling thread, so the last event is the outcome by the time it returns.
  // The in-progress flag must be down after success, failure and cancellation alike. The check is
  // an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  core::RecordingEventSink::Event run() {
    run_retranscription_task(batch.app, services, request());
    EXPECT_FALSE(RETRANSCRIPTION_IN_PROGRESS.load());
    return last_event();
  }
  // Joins the meeting's texts with '|' in playing order. The inner query does the sorting, since
  // group_concat takes rows as they come. With no rows group_concat gives NULL, which coalesce
  // turns into "", so an emptied transcript can be compared like any other.
  std::string rows() {
    return batch.scalar("SELECT coalesce(group_concat(transcript, '|'), '') FROM (SELECT transcript FROM transcripts "
                        "WHERE meeting_id = 'meeting-1' ORDER BY audio_start_time, id)");
  }
};

TEST_F(Retranscription, ReplacesTheRowsAndRewritesTheFiles) {
  with_speech();
  write_file(meeting_folder / "metadata.json", kRecordingMetadata);
  // The trailing space of the first text is deliberate: the stored row is expected without it.
  engine->texts = {"The budget review is on Monday. ", "Send the numbers by noon."};

  const auto last = run();
  ASSERT_EQ(last.name, "retranscription-complete") << last.payload.dump();
  // The length depends on the synthesised speech, so it is read from the payload and put back into
  // the expected text. The rest is compared as a whole, so an extra or missing key fails too.
  const double duration = last.payload["duration_seconds"];
  EXPECT_EQ(last.payload.dump(), R"({"duration_seconds":)" + core::Json(duration).dump() +
                                     R"(,"language":"de","meeting_id":"meeting-1","segments_count":2})");
  EXPECT_EQ(rows(), "The budget review is on Monday.|Send the numbers by noon.");

  // Progress: every event names the meeting; the fixed steps in order.
  std::vector<std::string> fixed;
  for (const auto& e : batch.events->events_named("retranscription-progress")) {
    EXPECT_EQ(e.payload["meeting_id"], "meeting-1");
    const std::string message = e.payload["message"];
    // Segment messages are left out, because they depend on the segments found. Percentage reports
    // from speech detection are not filtered, so the single "vad 20" below also says that audio
    // this short gives none.
    if (!message.starts_with("Transcribing segment")) {
      fixed.push_back(e.payload["stage"].get<std::string>() + " " + e.payload["progress_percentage"].dump());
    }
  }
  EXPECT_EQ(fixed, (std::vector<std::string>{"decoding 5", "decoding 15", "vad 20", "transcribing 25", "saving 80",
                                             "saving 90", "complete 100"}));

  // The file must agree with the database: two rows above, two segments here.
  const core::Json transcripts = core::Json::parse(read_file(meeting_folder / "transcripts.json"));
  EXPECT_EQ(transcripts["total_segments"], 2);
  EXPECT_TRUE(transcripts["segments"][0]["id"].get<std::string>().starts_with("transcript-"));

  // The recording's metadata keeps its other keys, now sorted, and gains three.
  const core::Json metadata = core::Json::parse(read_file(meeting_folder / "metadata.json"));
  // Eleven keys go in and twelve come out, retranscribed_at being the newcomer. Comparing the
  // whole list catches both a lost key and an unexpected one.
  std::vector<std::string> keys;
  for (const auto& [key, value] : metadata.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_file", "completed_at", "created_at", "devices", "duration_seconds",
                                            "meeting_id", "meeting_name", "retranscribed_at", "sample_rate", "status",
                                            "transcript_file", "version"}));
  // The run decoded audio.wav, yet the recording's own audio_file and its 1800 seconds stay: an
  // update does not overwrite what the recording wrote. Compare the next test, where a new
  // document names audio.wav.
  EXPECT_EQ(metadata["audio_file"], "audio.mp4");
  EXPECT_EQ(metadata["duration_seconds"], 1800.0);
  EXPECT_EQ(metadata["devices"].dump(), R"({"microphone":"Built-in","system_audio":null})");
  // The time is written with a UTC offset, in the same form as the recording's other times.
  EXPECT_TRUE(metadata["retranscribed_at"].get<std::string>().ends_with("+00:00"));
  // Nothing whose name begins with ".previous." may stay in the folder once a run has ended; the
  // failing runs below are held to the same rule.
  EXPECT_TRUE(velmora::testing::names_starting_with(meeting_folder, ".previous.").empty());
  // With no recording running, the model is released once at the end of the run.
  // EmptyTextsReplaceTheRowsWithNone covers the opposite case.
  EXPECT_EQ(engine->unloads, 1);
}

// All three kinds of file let the run complete: trouble with the content of metadata.json does not
// cost the user the new transcript. A refused write does fail the run, as the next test shows.
TEST_F(Retranscription, MetadataFilesOfEveryKind) {
  with_speech();
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no metadata.json
    std::function<void(const std::string& after)> check;
  };
  const std::vector<Case> cases = {
      {"none: a new document", std::nullopt,
       [](const std::string& after) {
         const core::Json doc = core::Json::parse(after);
         EXPECT_EQ(doc["source"], "retranscription");
         EXPECT_EQ(doc["audio_file"], "audio.wav");
         EXPECT_EQ(doc["meeting_id"], "meeting-1");
         // Both times must be the same text, so a new document needs one reading of the clock for
         // the two.
         EXPECT_EQ(doc["created_at"], doc["retranscribed_at"]);
         EXPECT_EQ(doc["status"], "completed");
         // The exact size makes a key added to new documents show up here, even if no line above
         // checks it.
         EXPECT_EQ(doc.size(), 10u);
         EXPECT_NE(after.back(), '\n');
       }},
      {"not an object: written back as it is", std::string("[3, {\"b\": 1, \"a\": 2}]"),
       [](const std::string& after) { EXPECT_EQ(after, "[\n  3,\n  {\n    \"a\": 2,\n    \"b\": 1\n  }\n]"); }},
      {"unparsable: left alone", std::string("{\"status\": "),
       [](const std::string& after) { EXPECT_EQ(after, "{\"status\": "); }},
  };
  // The cases share one meeting and one folder, so from the second case on the run replaces rows
  // written by the run before it.
  for (const Case& c : cases) {
    // Removing a file that is not there is no error for fs::remove, which the first case relies
    // on.
    fs::remove(meeting_folder / "metadata.json");
    if (c.before) write_file(meeting_folder / "metadata.json", *c.before);
    // Events of the earlier case must go, or an old completion could pass for this run's.
    batch.events->clear();
    EXPECT_EQ(run().name, "retranscription-complete") << c.name;
    c.check(read_file(meeting_folder / "metadata.json"));
  }
  // One warning for three runs: it belongs to the unparsable file. The array is rewritten with
  // sorted keys and without complaint.
  EXPECT_EQ(logs.count("WARN", "app_lib::audio::retranscription", "Failed to update metadata.json: "), 1u);
}

// A run whose rows or files cannot be stored says so, and leaves the database and the
// folder agreeing: both keep the old transcript.
TEST_F(Retranscription, AWriteThatFailsKeepsTheOldTranscriptInTheRowsAndTheFiles) {
  with_speech();
  const std::string old_transcripts = R"({"segments": [{"text": "old line one"}]})";
  // The file's writes refused (root may write anywhere, so refuse them so).
  std::optional<core::WriteRefusal> refusal;
  // `refuse` arms the failure just before the run. What it arms stays in force until a later case
  // undoes it, so the cases depend on their order.
  struct Case {
    const char* name;
    bool had_transcripts;  // a transcripts.json before the run
    std::function<void()> refuse;
    std::string error;  // how the error begins
  };
  const std::vector<Case> cases = {
      {"the rows", true,
       [&] {
         // The trigger aborts the insertion of new rows. The old rows must still be there
         // afterwards, so their removal and the insertion have to succeed or fail together. The
         // trigger stays for the next case, whose own step is empty.
         batch.exec(
             "CREATE TRIGGER refuse_rows BEFORE INSERT ON transcripts BEGIN SELECT RAISE(ABORT, 'database or "
             "disk is full'); END");
       },
       "Failed to insert transcript: "},
      {"the rows, with no transcript file before", false, [] {}, "Failed to insert transcript: "},
      {"transcripts.json", true,
       [&] {
         // The trigger has to go first, or the run would fail on the rows again and not reach the
         // error expected for the file.
         batch.exec("DROP TRIGGER refuse_rows");
         refusal.emplace(meeting_folder / "transcripts.json", ENOSPC);
       },
       "Failed to write transcripts.json: "},
      {"metadata.json", true,
       [&] {
         // The refusal moves from transcripts.json to metadata.json. The first must be writable
         // again for the run to get as far as the error expected here.
         refusal.reset();
         refusal.emplace(meeting_folder / "metadata.json", ENOSPC);
       },
       "Failed to update metadata.json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same files, so a change left by one run cannot hide in the next
    // comparison.
    write_file(meeting_folder / "metadata.json", kRecordingMetadata);
    fs::remove(meeting_folder / "transcripts.json");
    if (c.had_transcripts) write_file(meeting_folder / "transcripts.json", old_transcripts);
    c.refuse();
    batch.events->clear();
    const auto last = run();
    EXPECT_EQ(last.name, "retranscription-error");
    EXPECT_TRUE(last.payload["error"].get<std::string>().starts_with(c.error)) << last.payload.dump();
    // In the two file cases the rows themselves could be stored, so finding the old ones here
    // means that the database change was taken back or not yet committed when the file failed.
    EXPECT_EQ(rows(), "old line one|old line two");
    // Compared byte for byte: the recording's original key order and layout must survive, not just
    // its values.
    EXPECT_EQ(read_file(meeting_folder / "metadata.json"), kRecordingMetadata);
    if (c.had_transcripts) {
      EXPECT_EQ(read_file(meeting_folder / "transcripts.json"), old_transcripts);
    } else {
      // Undoing a run that had no earlier file means leaving no file, not an empty one.
      EXPECT_FALSE(fs::exists(meeting_folder / "transcripts.json"));
    }
    EXPECT_TRUE(velmora::testing::names_starting_with(meeting_folder, ".previous.").empty());
  }
}

TEST_F(Retranscription, MetadataThatIsNotARegularFileIsLeftAlone) {
  // A pipe kept the run waiting for a writer; a link led the update to another file.
  with_speech();
  // This lies outside the meeting's folder and stands for a file of the user's that a link could
  // lead to.
  const fs::path outside = dir.path() / "elsewhere.json";
  const fs::path metadata = meeting_folder / "metadata.json";
  write_file(outside, "{\"status\": \"the user's own\"}");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string cause;
  };
  // The link comes last on purpose: the check after the loop looks at what this case left behind.
  const std::vector<Case> cases = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(metadata.c_str(), 0600), 0); }, metadata.string() + " is not a regular file"},
      {"a link", [&] { fs::create_symlink(outside, metadata); }, metadata.string() + " is a link, which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For a link this removes the link itself and not the file it points to.
    fs::remove(metadata);
    c.plant();
    batch.events->clear();
    EXPECT_EQ(run().name, "retranscription-complete");
    // Log lines must have been written out before they are counted.
    log::flush();
    EXPECT_EQ(logs.count("WARN", "app_lib::audio::retranscription", "Failed to update metadata.json: " + c.cause), 1u);
    EXPECT_EQ(read_file(outside), "{\"status\": \"the user's own\"}");
  }
  // Checking the outside file is not enough: the link must also not have been replaced by a
  // regular file.
  EXPECT_TRUE(fs::is_symlink(metadata));
}

// The cases build on one another: the folder starts empty, then gets silence, then speech, which
// the engine failure reuses.
TEST_F(Retranscription, FailuresKeepTheOldTranscript) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no audio", [] {}, "No audio file found in: " + meeting_folder.string()},
      {"silence",
       [&] { velmora::testing::silent_file(meeting_folder / "audio.wav", 4.0, {"-c:a", "pcm_s16le"}); },
       "No speech detected in audio file"},
      {"cancelled during transcription",
       [&] {
         with_speech();
         // The stop is asked for from inside an engine call, so it lands while transcription is
         // under way. Nothing here lowers the flag again, yet the next case must end in the
         // engine's failure, so a run has to clear an old request when it starts.
         engine->on_call = [](std::size_t) { RETRANSCRIPTION_CANCEL_REQUESTED = true; };
       },
       "Retranscription cancelled"},
      {"engine failure", [&] {
         // The callback of the case before would cancel this run too, before the failure could
         // happen.
         engine->on_call = nullptr;
         // Calls are counted from 0 across all runs. With one call made so far, this run's
         // segments are calls 1 and 2, and fail_on is 2. The error says "segment 1" because
         // segments are counted from 0 as well.
         engine->fail_on = engine->calls() + 1;  // the second segment of this run
       },
       "Parakeet transcription failed on segment 1: scripted failure"},
  };
  // Written once, outside the loop, so the four failures in a row must all leave it alone.
  write_file(meeting_folder / "metadata.json", kRecordingMetadata);
  for (const Case& c : cases) {
    c.arrange();
    batch.events->clear();
    const auto last = run();
    EXPECT_EQ(last.name, "retranscription-error") << c.name;
    EXPECT_EQ(last.payload.dump(), core::Json({{"meeting_id", "meeting-1"}, {"error", c.error}}).dump()) << c.name;
    EXPECT_EQ(rows(), "old line one|old line two") << c.name;
    EXPECT_EQ(read_file(meeting_folder / "metadata.json"), kRecordingMetadata) << c.name;
    EXPECT_FALSE(fs::exists(meeting_folder / "transcripts.json")) << c.name;
    EXPECT_EQ(logs.count("ERROR", "app_lib::audio::retranscription", "Retranscription failed: " + c.error), 1u)
        << c.name;
  }
  // The model is released after each failed run, including the two that found no audio or no
  // speech and so had nothing to transcribe.
  EXPECT_EQ(engine->unloads, static_cast<int>(cases.size()));
}

// A run works only in the folder stored for its meeting, and only on what the program
// wrote there: another folder's audio is never transcribed into the meeting, nor the
// meeting's files written into another folder.
TEST_F(Retranscription, OnlyTheMeetingsOwnFolderAndItsOwnAudio) {
  // Real speech is put here so that a run which wrongly accepted the folder would have something
  // to transcribe, and so would be noticed.
  const fs::path elsewhere = dir.path() / "Elsewhere";
  fs::create_directories(elsewhere);
  velmora::testing::speech_file(elsewhere / "audio.wav", kRetranscribedPhrases, {"-c:a", "pcm_s16le"});
  struct Case {
    const char* name;
    std::string meeting_id;
    fs::path folder;
    std::string error;
  };
  // The errors quote the folder as it was asked for, with ".." left unresolved.
  const std::vector<Case> cases = {
      {"another folder", "meeting-1", elsewhere,
       "The folder " + elsewhere.string() + " is not the folder of meeting meeting-1"},
      {"the folder by another road", "meeting-1", meeting_folder / ".." / "Elsewhere",
       "The folder " + (meeting_folder / ".." / "Elsewhere").string() + " is not the folder of meeting meeting-1"},
      {"a meeting that is not stored", "meeting-2", meeting_folder, "Meeting not found: meeting-2"},
      // A link in place of the audio, to speech elsewhere: not the meeting's audio.
      {"the audio as a link", "meeting-1", meeting_folder, "No audio file found in: " + meeting_folder.string()},
  };
  // The link is in place for all the cases, but it matters to the last one, whose meeting and
  // folder are both right.
  fs::create_symlink(elsewhere / "audio.wav", meeting_folder / "audio.wav");
  for (const Case& c : cases) {
    batch.events->clear();
    RetranscriptionRequest asked = request();
    asked.meeting_id = c.meeting_id;
    asked.meeting_folder = c.folder.string();
    run_retranscription_task(batch.app, services, asked);
    const auto last = last_event();
    EXPECT_EQ(last.name, "retranscription-error") << c.name;
    EXPECT_EQ(last.payload["error"], c.error) << c.name;
    EXPECT_EQ(rows(), "old line one|old line two") << c.name;
    EXPECT_EQ(engine->calls(), 0u) << c.name;
    // Both folders are checked, since a mix-up could write into the one asked for or into the one
    // stored.
    for (const fs::path& folder : {meeting_folder, elsewhere}) {
      EXPECT_FALSE(fs::exists(folder / "transcripts.json")) << c.name;
      EXPECT_FALSE(fs::exists(folder / "metadata.json")) << c.name;
    }
  }
  // The stored folder, written with a final separator, is the meeting's.
  fs::remove(meeting_folder / "audio.wav");
  // The link is gone by now, so this puts a regular file into the meeting's own folder, and the
  // run can succeed.
  with_speech();
  RetranscriptionRequest same = request();
  same.meeting_folder = meeting_folder.string() + "/";
  run_retranscription_task(batch.app, services, same);
  EXPECT_EQ(last_event().name, "retranscription-complete") << last_event().payload.dump();
}

// A stored folder that is a link, or that lies outside the recordings folder, is not a
// folder the program made for the meeting: nothing there is read or written.
TEST_F(Retranscription, AStoredFolderThatIsALinkOrOutsideTheRecordingsIsRefused) {
  const fs::path target = dir.path() / "Target";
  fs::create_directories(target);
  velmora::testing::speech_file(target / "audio.wav", kRetranscribedPhrases, {"-c:a", "pcm_s16le"});
  // With metadata present, an update through the link or the outside path would change these bytes
  // and be seen below.
  write_file(target / "metadata.json", kRecordingMetadata);
  const fs::path linked = recordings / "Linked_2025-03-07_09-15";
  fs::create_directory_symlink(target, linked);
  struct Case {
    const char* name;
    fs::path stored;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a link in the recordings folder", linked,
       "The folder " + linked.string() + " of meeting meeting-1 is a link, which is not followed"},
      {"a folder elsewhere", target,
       "The folder " + target.string() + " of meeting meeting-1 is not in the recordings folder " +
           recordings.string()},
      {"elsewhere by way of ..", recordings / ".." / "Target",
       "The folder " + (recordings / ".." / "Target").string() +
           " of meeting meeting-1 is not in the recordings folder " + recordings.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored folder and the folder asked for are made the same, so the request matches its
    // meeting and the refusal must come from what the folder is. The path goes into the SQL as it
    // stands, so it must hold no single quote.
    batch.exec("UPDATE meetings SET folder_path = '" + c.stored.string() + "' WHERE id = 'meeting-1'");
    batch.events->clear();
    RetranscriptionRequest asked = request();
    asked.meeting_folder = c.stored.string();
    run_retranscription_task(batch.app, services, asked);
    EXPECT_EQ(last_event().name, "retranscription-error");
    EXPECT_EQ(last_event().payload["error"], c.error);
    EXPECT_EQ(rows(), "old line one|old line two");
    EXPECT_EQ(engine->calls(), 0u);
    EXPECT_EQ(read_file(target / "metadata.json"), kRecordingMetadata);
    EXPECT_FALSE(fs::exists(target / "transcripts.json"));
    // The prefix "." is wider than elsewhere: no hidden file of any kind may be left in the
    // target.
    EXPECT_TRUE(velmora::testing::names_starting_with(target, ".").empty());
  }
}

TEST_F(Retranscription, CancellationInsideLongSpeechDetectionKeepsTheRows) {
  velmora::testing::speech_file(meeting_folder / "audio.flac", kRetranscribedPhrases, {"-c:a", "flac"},
                                /*min_seconds=*/75.0);
  // The first report that carries a percentage asks for the stop.
  batch.events->listen("retranscription-progress", [](const core::Json& p) {
    // The stage's first report has no percentage, as the "vad 20" step of a short run shows.
    // Waiting for '%' puts the request inside the detection and not before it.
    if (p["stage"] == "vad" && p["message"].get<std::string>().find('%') != std::string::npos) {
      RETRANSCRIPTION_CANCEL_REQUESTED = true;
    }
  });
  const auto last = run();
  EXPECT_EQ(last.payload.dump(), R"({"meeting_id":"meeting-1","error":"Retranscription cancelled"})");
  const auto progress = batch.events->events_named("retranscription-progress");
  ASSERT_FALSE(progress.empty());
  // Detection has the 5 points between 20 and 25, so 13% adds 0.13 × 5 = 0.65, which rounds down
  // to nothing. That this is the last report shows that the run stopped there and did not go on to
  // the end of the audio.
  EXPECT_EQ(progress.back().payload["progress_percentage"], 20);  // 13 % of 75 s: 20 + ⌊0.65⌋
  EXPECT_TRUE(progress.back().payload["message"].get<std::string>().starts_with("Detecting speech segments... 13% ("));
  EXPECT_EQ(rows(), "old line one|old line two");
  EXPECT_EQ(engine->calls(), 0u);
}

TEST_F(Retranscription, CancelReachesARunningConversion) {
  velmora::testing::make_tone_file(meeting_folder / "audio.webm", {"-c:a", "libopus"}, 48'000);
  // Kept beside the meeting's folder and not in it, so the folder holds just the audio and what
  // the run adds.
  const fs::path pid_file = meeting_folder.parent_path() / "ffmpeg.pid";
  services.decode.ffmpeg_finder =
      ffmpeg::fixed_finder(velmora::testing::stuck_ffmpeg(meeting_folder.parent_path(), pid_file));
  // The command is used here and not run(), because the run has to go on in the background while
  // this thread cancels it.
  ASSERT_TRUE(start_retranscription_command(batch.app, services, request()).has_value());
  // The pid file shows that the converter has started. A cancel sent earlier could be noticed
  // before there was any process to stop, and the test would prove nothing.
  ASSERT_TRUE(velmora::testing::eventually([&] { return fs::exists(pid_file); },
                                           velmora::testing::scaled(std::chrono::seconds(30))));
  ASSERT_TRUE(cancel_retranscription_command().has_value());
  auto errors =
      batch.events->wait_for("retranscription-error", 1, velmora::testing::scaled(std::chrono::seconds(30)));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload.dump(), R"({"meeting_id":"meeting-1","error":"Retranscription cancelled"})");
  // The process itself must have ended: reporting the cancellation while the converter lived on
  // would not do.
  EXPECT_TRUE(velmora::testing::process_gone(velmora::testing::stuck_ffmpeg_pid(pid_file)));
  // The error event can arrive before the flag is lowered, so the flag is waited for.
  EXPECT_TRUE(velmora::testing::eventually([] { return !RETRANSCRIPTION_IN_PROGRESS.load(); }));
  EXPECT_EQ(rows(), "old line one|old line two");
  EXPECT_TRUE(velmora::testing::names_starting_with(meeting_folder, ".velmora_decode_").empty());
}

TEST_F(Retranscription, EmptyTextsReplaceTheRowsWithNone) {
  with_speech();
  engine->texts = {" "};
  // Lowered again right after the run and before the first ASSERT, which would leave the test
  // early with the flag still set.
  IS_RECORDING = true;
  const auto last = run();
  IS_RECORDING = false;
  ASSERT_EQ(last.name, "retranscription-complete") << last.payload.dump();
  // Speech that yields only blank text is a completed run with no segments, unlike audio without
  // speech, which is an error and keeps the old rows.
  EXPECT_EQ(last.payload["segments_count"], 0);
  EXPECT_EQ(rows(), "");
  // The file is still written, so it agrees with the emptied rows.
  EXPECT_EQ(core::Json::parse(read_file(meeting_folder / "transcripts.json"))["total_segments"], 0);
  EXPECT_EQ(engine->unloads, 0);  // a recording runs: the model stays
}

TEST_F(Retranscription, CommandsGuardTheOneRun) {
  auto none = cancel_retranscription_command();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No retranscription in progress");

  // Raised by hand to stand for a run that is under way, without having to time a real one.
  RETRANSCRIPTION_IN_PROGRESS = true;
  auto second = start_retranscription_command(batch.app, services, request());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Retranscription already in progress");
  run_retranscription_task(batch.app, services, request());  // lost the race: only a log line
  // An error event from the loser would name the same meeting and look like the end of the run
  // that is really going on.
  EXPECT_TRUE(batch.events->events().empty());
  // The loser must leave the flag up, since it belongs to the other run; lowering it would let a
  // third run in.
  EXPECT_TRUE(is_retranscription_in_progress_command());
  EXPECT_EQ(logs.count("ERROR", "app_lib::audio::retranscription",
                       "Retranscription failed: Retranscription already in progress"),
            1u);
  RETRANSCRIPTION_IN_PROGRESS = false;

  with_speech();
  // The command answers at once with "started"; the result comes later as an event.
  auto started = start_retranscription_command(batch.app, services, request());
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->dump(), R"({"meeting_id":"meeting-1","message":"Retranscription started"})");
  ASSERT_EQ(batch.events->wait_for("retranscription-complete", 1, std::chrono::seconds(60)).size(), 1u);
  // As the flag may fall shortly after the completion event, it is polled for up to 500 × 10 ms,
  // about 5 seconds. If it never falls, the check below fails.
  for (int i = 0; i < 500 && RETRANSCRIPTION_IN_PROGRESS.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(is_retranscription_in_progress_command());
}

}  // namespace
}  // namespace velmora::audio
