// Importing an audio file as a meeting, end to end: real decoding, the embedded speech
// detector on espeak-ng phrases, a real database, the scripted engine.
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/batch/batch_test_support.h"
#include "audio/batch/batch_transcription.h"
#include "audio/import/audio_file_fixtures.h"
#include "audio/import/audio_import.h"
#include "audio/import/import_commands.h"
#include "audio/import/unfinished_imports.h"
#include "audio/log_capture.h"
#include "audio/recording/full_disk_support.h"
#include "audio/recording_flag.h"
#include "core/file_io.h"
#include "support/eventually.h"
#include "support/folder_digest.h"
#include "support/testhost.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::BatchApp;
using velmora::testing::ScriptedEngine;
using velmora::testing::TempDir;

const std::vector<std::string> kPhrases = {"The budget review is on Monday.", "Send the numbers by noon."};

// The only folder under `recordings`, or an empty path.
fs::path only_folder(const fs::path& recordings) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(recordings, ec)) found.push_back(entry.path());
  return found.size() == 1 ? found[0] : fs::path();
}

core::Json read_json(const fs::path& path) { return core::Json::parse(velmora::testing::read_file(path)); }

class AudioImport : public ::testing::Test, protected velmora::testing::BatchRig {
 protected:
  void SetUp() override { velmora::testing::clear_batch_flags(); }
  void TearDown() override { IS_RECORDING = false; }

  ImportRequest request_for(const fs::path& source, std::string title = "Budget review") {
    return ImportRequest{.source_path = source.string(), .title = std::move(title), .language = "en"};
  }
  // Runs the task to its end; the last event.
  core::RecordingEventSink::Event run(const ImportRequest& request) {
    run_import_task(batch.app, services, request);
    EXPECT_FALSE(IMPORT_IN_PROGRESS.load());
    return last_event();
  }
  std::vector<core::Json> progress_events() {
    std::vector<core::Json> found;
    for (const auto& e : batch.events->events_named("import-progress")) found.push_back(e.payload);
    return found;
  }
};

TEST_F(AudioImport, SpokenFileBecomesAMeetingWithRowsFilesAndEvents) {
  const fs::path source = velmora::testing::speech_file(dir.path() / "talk.MP3", kPhrases, {"-c:a", "libmp3lame"});
  engine->texts = {" The budget review is on Monday. ", "Send the numbers by noon."};

  const auto last = run(request_for(source));
  ASSERT_EQ(last.name, "import-complete") << last.payload.dump();
  const std::string meeting_id = last.payload["meeting_id"];
  EXPECT_TRUE(meeting_id.starts_with("meeting-")) << meeting_id;
  EXPECT_EQ(last.payload["title"], "Budget review");
  EXPECT_EQ(last.payload["segments_count"], 2);
  EXPECT_NEAR(last.payload["duration_seconds"].get<double>(), 1.0 + 2.0 * 2.5 + 3.5, 1.5);
  std::vector<std::string> result_keys;
  for (const auto& [key, value] : last.payload.items()) result_keys.push_back(key);
  EXPECT_EQ(result_keys, (std::vector<std::string>{"meeting_id", "title", "segments_count", "duration_seconds"}));

  // Events in order: the fixed steps, with the repeated bands inside them.
  std::vector<std::string> stages;
  for (const auto& p : progress_events()) {
    const std::string stage = p["stage"];
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"copying", "decoding", "resampling", "vad", "transcribing", "saving",
                                              "complete"}));
  std::vector<std::uint32_t> percents;
  for (const auto& p : progress_events()) percents.push_back(p["progress_percentage"]);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  const auto events = progress_events();
  EXPECT_EQ(events.front().dump(), R"({"stage":"copying","progress_percentage":5,"message":"Creating meeting folder..."})");
  EXPECT_EQ(events.back().dump(), R"({"stage":"complete","progress_percentage":100,"message":"Import complete"})");
  EXPECT_TRUE(batch.events->events_named("import-warning").empty());

  // The folder: the copy keeps the extension as written.
  const fs::path folder = only_folder(recordings);
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.filename().string().starts_with("Budget review_")) << folder;
  EXPECT_EQ(velmora::testing::read_file(folder / "audio.MP3"), velmora::testing::read_file(source));
  EXPECT_FALSE(fs::exists(folder / kUnfinishedImportMarker));  // the meeting is stored: nothing for the sweep
  // Private to the user, the copy too, whatever the mode of its source.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  for (const char* name : {"audio.MP3", "transcripts.json", "metadata.json"}) {
    EXPECT_EQ(fs::status(folder / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
  }

  EXPECT_EQ(batch.scalar("SELECT title || '|' || folder_path || '|' || (created_at = updated_at) FROM meetings WHERE id = '" +
                         meeting_id + "'"),
            "Budget review|" + folder.string() + "|1");
  EXPECT_EQ(batch.scalar("SELECT group_concat(transcript, '|') FROM (SELECT transcript FROM transcripts WHERE "
                         "meeting_id = '" + meeting_id + "' ORDER BY audio_start_time)"),
            "The budget review is on Monday.|Send the numbers by noon.");

  const core::Json transcripts = read_json(folder / "transcripts.json");
  EXPECT_EQ(transcripts["total_segments"], 2);
  EXPECT_EQ(transcripts["segments"][0]["text"], "The budget review is on Monday.");
  const std::string metadata_text = velmora::testing::read_file(folder / "metadata.json");
  EXPECT_NE(metadata_text.back(), '\n');
  const core::Json metadata = core::Json::parse(metadata_text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : metadata.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_file", "completed_at", "created_at", "duration_seconds", "meeting_id",
                                            "meeting_name", "source", "status", "transcript_file", "version"}));
  EXPECT_EQ(metadata["audio_file"], "audio.MP3");
  EXPECT_EQ(metadata["source"], "import");
  EXPECT_EQ(metadata["meeting_id"], meeting_id);
  EXPECT_EQ(metadata["created_at"], metadata["completed_at"]);

  // The configured default was loaded once and released after the batch.
  EXPECT_EQ(engine->loads, std::vector<std::string>{kDefaultBatchModel});
  EXPECT_EQ(engine->unloads, 1);
}

TEST_F(AudioImport, SilenceWarnsAndStillMakesAnEmptyMeetingWithoutTheEngine) {
  const fs::path source = velmora::testing::silent_file(dir.path() / "quiet", 3.0, {"-c:a", "aac", "-f", "mp4"});
  services.engines = [] { return std::shared_ptr<BatchEngine>(); };  // an empty engine slot

  const auto last = run(request_for(source, "Quiet room"));
  ASSERT_EQ(last.name, "import-complete") << last.payload.dump();
  EXPECT_EQ(last.payload["segments_count"], 0);
  const auto warnings = batch.events->events_named("import-warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].payload.dump(),
            R"({"warning":"No speech detected in audio file","details":"The file was imported successfully, but VAD )"
            R"(did not detect any speech. The meeting was created but contains no transcripts."})");
  const auto names = batch.event_names();
  EXPECT_LT(std::find(names.begin(), names.end(), "import-warning"), std::find(names.begin(), names.end(), "import-complete"));

  const fs::path folder = only_folder(recordings);
  EXPECT_TRUE(fs::exists(folder / "audio.mp4"));  // no extension: "mp4"
  EXPECT_EQ(read_json(folder / "transcripts.json")["total_segments"], 0);
  EXPECT_EQ(batch.scalar("SELECT count(*) FROM meetings WHERE title = 'Quiet room'"), "1");
  EXPECT_EQ(batch.scalar("SELECT count(*) FROM transcripts"), "0");
}

TEST_F(AudioImport, FailuresEndWithImportErrorAndTheFlagCleared) {
  // A missing source: nothing is created.
  auto last = run(request_for(dir.path() / "gone.wav"));
  EXPECT_EQ(last.name, "import-error");
  EXPECT_EQ(last.payload.dump(), R"({"error":"Source file not found: )" + (dir.path() / "gone.wav").string() + R"("})");
  EXPECT_FALSE(fs::exists(recordings));
  EXPECT_EQ(logs.count("ERROR", "app_lib::audio::import", "Import failed: Source file not found: "), 1u);

  // Failures once the meeting folder exists: each takes away the folder with the copy,
  // as a cancellation does, and stores nothing.
  const fs::path source = velmora::testing::speech_file(dir.path() / "talk.wav", kPhrases, {"-c:a", "pcm_s16le"});
  velmora::testing::write_file(dir.path() / "noise.mp3", std::string(20'000, '\x5a'));
  const fs::path undecodable = dir.path() / "mostly undecodable.aac";
  velmora::testing::aac_with_spoiled_frames(undecodable, 60.0, [](std::size_t i) { return i % 20 != 0; });
  struct Case {
    const char* name;
    fs::path source;
    std::function<void(ScriptedEngine&)> arm;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"decoding", dir.path() / "noise.mp3", [](ScriptedEngine&) {}, "Failed to probe audio format: "},
      // Never a meeting of the three seconds that could be read.
      {"mostly undecodable packets", undecodable, [](ScriptedEngine&) {},
       "Only 3 s of the file's 1 min 00 s of audio could be read: "},
      {"model load", source, [](ScriptedEngine& e) { e.load_error = "Model x not found"; },
       "Failed to load model 'parakeet-tdt-0.6b-v3-int8': Model x not found"},
      {"transcription", source,
       [](ScriptedEngine& e) {
         e.load_error.reset();
         e.fail_on = 0;
       },
       "Parakeet transcription failed on segment 0: scripted failure"},
  };
  for (const Case& c : cases) {
    batch.events->clear();
    c.arm(*engine);
    last = run(request_for(c.source));
    EXPECT_EQ(last.name, "import-error") << c.name;
    EXPECT_TRUE(last.payload["error"].get<std::string>().starts_with(c.error)) << c.name << ": " << last.payload.dump();
    EXPECT_TRUE(fs::is_empty(recordings)) << c.name << ": " << only_folder(recordings);
    EXPECT_EQ(batch.scalar("SELECT count(*) FROM meetings"), "0") << c.name;
  }
  EXPECT_EQ(engine->unloads, 5);  // released after each run, failed or not
  log::flush();
  EXPECT_EQ(logs.count("INFO", "app_lib::audio::import", "Removed the folder of the unfinished import: "), 4u);
}

TEST(AudioImportCancellation, AtACheckPointTheFolderGoes) {
  TempDir fixtures;
  const fs::path source = velmora::testing::speech_file(fixtures.path() / "talk.wav", kPhrases, {"-c:a", "pcm_s16le"});
  struct Case {
    const char* name;
    // Arms the request on the events or the engine of one run.
    std::function<void(core::RecordingEventSink&, ScriptedEngine&)> arm;
  };
  std::chrono::steady_clock::time_point asked;
  const std::vector<Case> cases = {
      {"while decoding, heard by the decoding itself",
       [&](core::RecordingEventSink& events, ScriptedEngine&) {
         events.listen("import-progress", [&](const core::Json& p) {
           // The first report of the decoding itself, as the cancel command asks.
           if (p["stage"] == "decoding" && p["progress_percentage"] > 15 &&
               request_batch_job_cancel(BatchRoad::Import)) {
             asked = std::chrono::steady_clock::now();
           }
         });
       }},
      {"after the copy",
       [](core::RecordingEventSink& events, ScriptedEngine&) {
         events.listen("import-progress", [](const core::Json& p) {
           if (p["message"] == "Copying audio file...") IMPORT_CANCEL_REQUESTED = true;
         });
       }},
      {"during transcription",
       [](core::RecordingEventSink&, ScriptedEngine& engine) {
         engine.on_call = [](std::size_t) { IMPORT_CANCEL_REQUESTED = true; };
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    BatchApp batch(dir.path());
    auto engine = std::make_shared<ScriptedEngine>();
    const fs::path recordings = dir.path() / "recordings";
    c.arm(*batch.events, *engine);
    run_import_task(batch.app, velmora::testing::scripted_services(engine, recordings),
                    ImportRequest{.source_path = source.string(), .title = "Budget review"});
    auto all = batch.events->events();
    ASSERT_FALSE(all.empty()) << c.name;
    EXPECT_EQ(all.back().name, "import-error") << c.name;
    EXPECT_EQ(all.back().payload.dump(), R"({"error":"Import cancelled"})") << c.name;
    if (asked != std::chrono::steady_clock::time_point()) {
      // Ended within a packet of the cancel: the decoding never completed.
      EXPECT_LT(std::chrono::steady_clock::now() - asked, velmora::testing::scaled(std::chrono::seconds(1))) << c.name;
      EXPECT_TRUE(batch.events->events_named("import-progress").back().payload["stage"] == "decoding") << c.name;
      for (const auto& p : batch.events->events_named("import-progress"))
        EXPECT_NE(p.payload["message"], "Decoding complete");
      asked = {};
    }
    EXPECT_TRUE(fs::is_empty(recordings)) << c.name;
    EXPECT_FALSE(is_import_in_progress_command()) << c.name;
    EXPECT_EQ(batch.scalar("SELECT count(*) FROM meetings"), "0") << c.name;
    EXPECT_EQ(engine->unloads, 1) << c.name;
  }
  IMPORT_CANCEL_REQUESTED = false;
}

TEST_F(AudioImport, CancellationInsideLongSpeechDetectionRemovesTheCopyToo) {
  const fs::path source =
      velmora::testing::speech_file(dir.path() / "long.flac", kPhrases, {"-c:a", "flac"}, /*min_seconds=*/75.0);
  // The first report that carries a percentage asks for the stop.
  batch.events->listen("import-progress", [](const core::Json& p) {
    if (p["stage"] == "vad" && p["message"].get<std::string>().find('%') != std::string::npos) {
      IMPORT_CANCEL_REQUESTED = true;
    }
  });
  const auto last = run(request_for(source));
  // Said as every other cancel is.
  EXPECT_EQ(last.payload.dump(), R"({"error":"Import cancelled"})");
  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["stage"], "vad");
  EXPECT_EQ(events.back()["progress_percentage"], 25);  // 13 % of 75 s: 25 + ⌊0.65⌋
  EXPECT_TRUE(events.back()["message"].get<std::string>().starts_with("Detecting speech segments... 13% ("))
      << events.back().dump();
  EXPECT_TRUE(fs::is_empty(recordings));
  EXPECT_EQ(engine->calls(), 0u);
}

TEST_F(AudioImport, CancelReachesARunningConversion) {
  // The conversion of a Matroska file never ends by itself: the cancel ends it, and
  // its ffmpeg, which ignores the request to end, is killed.
  const fs::path source = velmora::testing::make_tone_file(dir.path() / "call.mkv", {"-c:a", "flac"});
  const fs::path pid_file = dir.path() / "ffmpeg.pid";
  services.decode.ffmpeg_finder = ffmpeg::fixed_finder(velmora::testing::stuck_ffmpeg(dir.path(), pid_file));
  ASSERT_TRUE(start_import_audio_command(batch.app, services, request_for(source)).has_value());
  ASSERT_TRUE(velmora::testing::eventually([&] { return fs::exists(pid_file); },
                                           velmora::testing::scaled(std::chrono::seconds(30))));
  ASSERT_TRUE(cancel_import_command().has_value());
  auto errors = batch.events->wait_for("import-error", 1, velmora::testing::scaled(std::chrono::seconds(30)));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload.dump(), R"({"error":"Import cancelled"})");
  EXPECT_TRUE(velmora::testing::process_gone(velmora::testing::stuck_ffmpeg_pid(pid_file)));
  EXPECT_TRUE(velmora::testing::eventually([] { return !IMPORT_IN_PROGRESS.load(); }));
  EXPECT_TRUE(fs::is_empty(recordings));
}

TEST_F(AudioImport, ModelStaysLoadedWhileARecordingRuns) {
  const fs::path source = velmora::testing::speech_file(dir.path() / "talk.ogg", kPhrases, {"-c:a", "libvorbis"});
  IS_RECORDING = true;
  const auto last = run(request_for(source));
  EXPECT_EQ(last.name, "import-complete") << last.payload.dump();
  EXPECT_EQ(engine->unloads, 0);
  EXPECT_EQ(engine->loaded, std::optional<std::string>(kDefaultBatchModel));
}

// An import ends with a meeting only when the meeting is stored with its files; a file
// that cannot be written ends it with the cause, and leaves no meeting and no folder.
TEST_F(AudioImport, AFileThatCannotBeWrittenEndsTheImportWithNoMeeting) {
  const fs::path source = velmora::testing::speech_file(dir.path() / "talk.wav", kPhrases, {"-c:a", "pcm_s16le"});
  const fs::path moved = dir.path() / "moved away";
  struct Case {
    const char* name;
    const char* at;  // the progress message on which the write is spoiled
    std::function<void(const fs::path& folder)> spoil;
    std::string error;
  };
  // The file's writes refused (root may write anywhere, so refuse them so).
  std::optional<core::WriteRefusal> refusal;
  const std::vector<Case> cases = {
      {"transcripts.json", "Creating meeting...",
       [&](const fs::path& folder) { refusal.emplace(folder / "transcripts.json", ENOSPC); },
       "Failed to write transcripts.json: No space left on device (os error 28)"},
      {"metadata.json, before the meeting is stored", "Writing transcript files...",
       [&](const fs::path& folder) { refusal.emplace(folder / "metadata.json", ENOSPC); },
       "Failed to write metadata.json: No space left on device (os error 28)"},
      {"the meeting folder moved away during transcription", "Loading transcription engine...",
       [&](const fs::path& folder) { fs::rename(folder, moved); }, "The meeting folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batch.events->clear();
    const auto spoiler = batch.events->listen("import-progress", [&](const core::Json& p) {
      if (p["message"] == c.at) c.spoil(only_folder(recordings));
    });
    const auto last = run(request_for(source));
    batch.events->unlisten(spoiler);
    refusal.reset();
    EXPECT_EQ(last.name, "import-error");
    EXPECT_TRUE(last.payload["error"].get<std::string>().starts_with(c.error)) << last.payload.dump();
    EXPECT_TRUE(batch.events->events_named("import-complete").empty());
    EXPECT_EQ(batch.scalar("SELECT count(*) FROM meetings"), "0");
    EXPECT_EQ(batch.scalar("SELECT count(*) FROM transcripts"), "0");
    EXPECT_TRUE(fs::is_empty(recordings)) << only_folder(recordings);
  }
}

// The new meeting folder replaced by a link to a folder of the user's while the import
// runs (another program, an unpacked archive can): nothing is written through the link,
// the import ends with its error, no meeting is stored and the link stays as it was.
TEST_F(AudioImport, AFolderSwappedForALinkMidImportIsNeitherWrittenThroughNorStored) {
  const fs::path source = velmora::testing::speech_file(dir.path() / "talk.wav", kPhrases, {"-c:a", "pcm_s16le"});
  const fs::path theirs = dir.path() / "theirs";
  velmora::testing::write_file(theirs / "transcripts.json", "the user's transcripts");
  velmora::testing::write_file(theirs / "photo.jpg", "the user's photo");
  const auto before = velmora::testing::folder_digest(theirs);
  struct Case {
    const char* name;
    const char* at;  // the progress message on which the folder is swapped
    // Swapped only once "transcripts.json" is in place, while the import waits to write
    // "metadata.json" (its writes of that file held meanwhile).
    bool after_transcript_file = false;
  };
  const Case cases[] = {
      {"during speech detection", "Detecting speech segments..."},
      {"before the transcript file", "Writing transcript files..."},
      {"between the transcript file and metadata.json", "Writing transcript files...", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batch.events->clear();
    fs::path swapped;
    const fs::path moved = dir.path() / ("moved " + std::string(c.name));
    const auto swap = [&] {
      fs::rename(swapped, moved);
      fs::create_directory_symlink(theirs, swapped);
    };
    std::optional<core::WriteTurnHold> metadata_writes;
    std::thread swapper_thread;
    const auto swapper = batch.events->listen("import-progress", [&](const core::Json& p) {
      if (p["message"] != c.at || !swapped.empty()) return;
      swapped = only_folder(recordings);
      if (!c.after_transcript_file) return swap();
      metadata_writes.emplace(swapped / "metadata.json");
      swapper_thread = std::thread([&] {
        EXPECT_TRUE(velmora::testing::eventually([&] { return fs::exists(swapped / "transcripts.json"); },
                                                 velmora::testing::scaled(std::chrono::seconds(30))));
        swap();
        metadata_writes->release();
      });
    });
    const auto last = run(request_for(source));
    batch.events->unlisten(swapper);
    if (swapper_thread.joinable()) swapper_thread.join();
    ASSERT_FALSE(swapped.empty());
    EXPECT_EQ(last.name, "import-error");
    EXPECT_EQ(last.payload["error"],
              "The meeting folder " + swapped.string() + " was replaced while the import ran; nothing was stored");
    EXPECT_TRUE(batch.events->events_named("import-complete").empty());
    EXPECT_EQ(batch.scalar("SELECT count(*) FROM meetings"), "0");
    EXPECT_EQ(batch.scalar("SELECT count(*) FROM transcripts"), "0");
    EXPECT_EQ(velmora::testing::folder_digest(theirs), before);
    EXPECT_TRUE(fs::is_symlink(swapped));
    // What the import wrote went into the folder it made, wherever that is now.
    EXPECT_TRUE(fs::exists(moved / "audio.wav"));
    if (c.after_transcript_file) {
      EXPECT_TRUE(fs::exists(moved / "metadata.json"));
    }
    fs::remove(swapped);
  }
}

TEST_F(AudioImport, AFullDiskEndsTheImportWithItsCauseAndNoMeeting) {
  // The recordings folder on a small disk that fills once the copy has landed: before the
  // transcript file is written, or before the conversion of a Matroska file writes, whose
  // failure says what the copy's would.
  const fs::path disk_folder = dir.path() / "small disk";
  velmora::testing::SmallDisk disk(disk_folder, "4m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the recordings folder (needs root): " << disk.why();
  services.recordings_folder = disk_folder;
  struct Case {
    const char* name;
    fs::path source;
    const char* at;  // the progress message on which the disk fills
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the transcript", velmora::testing::speech_file(dir.path() / "talk.wav", kPhrases, {"-c:a", "pcm_s16le"}),
       "Creating meeting...", "Failed to write transcripts.json: No space left on device (os error 28)"},
      {"the conversion", velmora::testing::silent_file(dir.path() / "call.mkv", 10.0, {"-c:a", "flac"}),
       "Decoding audio file...", "FFmpeg conversion failed: No space left on device (os error 28)"},
  };
  const fs::path filler = disk_folder / "filler";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(filler);
    bool full = false;
    const auto filling = batch.events->listen("import-progress", [&](const core::Json& p) {
      if (p["message"] == c.at) full = disk.fill(filler);
    });
    const auto last = run(request_for(c.source));
    batch.events->unlisten(filling);
    ASSERT_TRUE(full);
    EXPECT_EQ(last.payload.dump(), (core::Json{{"error", c.error}}).dump());
    EXPECT_EQ(batch.scalar("SELECT count(*) FROM meetings"), "0");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(disk_folder)) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{filler});
  }
}

// A minute cut from a running broadcast keeps its times, its audio starting at 25 h: it
// is imported whole, through the conversion too, never refused for the hours before it.
TEST_F(AudioImport, AMinuteThatStartsAt25HoursIsImportedWhole) {
  const struct {
    const char* name;
    std::vector<std::string> encode;
  } cases[] = {
      {"broadcast.ogg", {"-c:a", "libopus", "-output_ts_offset", "90000"}},
      {"broadcast.mkv", {"-c:a", "flac", "-output_ts_offset", "90000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = velmora::testing::silent_file(dir.path() / c.name, 60.0, c.encode);
    const auto last = run(request_for(source, c.name));
    ASSERT_EQ(last.name, "import-complete") << last.payload.dump();
    EXPECT_NEAR(last.payload["duration_seconds"].get<double>(), 60.0, 0.05);
  }
}

TEST_F(AudioImport, CommandsGuardTheOneImport) {
  EXPECT_FALSE(is_import_in_progress_command());
  auto no_import = cancel_import_command();
  ASSERT_FALSE(no_import.has_value());
  EXPECT_EQ(no_import.error(), "No import in progress");

  IMPORT_IN_PROGRESS = true;  // an import runs
  auto second = start_import_audio_command(batch.app, services, request_for(dir.path() / "x.wav"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Import already in progress");
  EXPECT_TRUE(cancel_import_command().has_value());
  EXPECT_TRUE(IMPORT_CANCEL_REQUESTED.load());

  // A task that lost the race only logs; the running import keeps its flag.
  run_import_task(batch.app, services, request_for(dir.path() / "x.wav"));
  EXPECT_TRUE(batch.events->events().empty());
  EXPECT_TRUE(IMPORT_IN_PROGRESS.load());
  EXPECT_EQ(logs.count("ERROR", "app_lib::audio::import", "Import failed: Import already in progress"), 1u);
  IMPORT_IN_PROGRESS = false;

  // A start answers at once; the task runs on its own thread.
  const fs::path source = velmora::testing::silent_file(dir.path() / "quiet.wav", 1.0, {"-c:a", "pcm_s16le"});
  auto started = start_import_audio_command(batch.app, services, request_for(source));
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->dump(), R"({"message":"Import started"})");
  auto done = batch.events->wait_for("import-complete", 1, std::chrono::seconds(60));
  ASSERT_EQ(done.size(), 1u);
  for (int i = 0; i < 500 && IMPORT_IN_PROGRESS.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(is_import_in_progress_command());
}

}  // namespace
}  // namespace velmora::audio

namespace velmora::audio {
namespace {

TEST(AudioImportThroughTheHost, SilentFileWarnsCompletesAndIsListed) {
  TempDir dir;
  const fs::path source = velmora::testing::silent_file(dir.path() / "Quiet room.wav", 2.0, {"-c:a", "pcm_s16le"});
  velmora::testing::TestHost host;
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), (core::Json{{"ok", nullptr}}));
  auto events = host.events("main");
  EXPECT_EQ(host.invoke("main", "is_import_in_progress_command"), (core::Json{{"ok", false}}));
  EXPECT_EQ(host.invoke("main", "cancel_import_command"), (core::Json{{"err", "No import in progress"}}));

  EXPECT_EQ(host.invoke("main", "start_import_audio_command", {{"sourcePath", source.string()}, {"title", "Quiet room"}}),
            (core::Json{{"ok", {{"message", "Import started"}}}}));
  std::vector<std::string> outcome;
  core::Json complete;
  while (auto event = events->next(std::chrono::seconds(60))) {
    if (!event->name.starts_with("import-") || event->name == "import-progress") continue;
    outcome.push_back(event->name);
    if (event->name == "import-complete" || event->name == "import-error") {
      complete = event->data;
      break;
    }
  }
  EXPECT_EQ(outcome, (std::vector<std::string>{"import-warning", "import-complete"})) << complete.dump();
  EXPECT_EQ(complete["segments_count"], 0);
  EXPECT_EQ(complete["title"], "Quiet room");

  auto meetings = host.invoke("main", "api_get_meetings")["ok"];
  ASSERT_EQ(meetings.size(), 1u) << meetings.dump();
  EXPECT_EQ(meetings[0]["id"], complete["meeting_id"]);
  EXPECT_EQ(meetings[0]["title"], "Quiet room");
  const std::string folder = host.invoke("main", "api_get_meeting_metadata", {{"meetingId", complete["meeting_id"]}})["ok"]["folder_path"];
  EXPECT_TRUE(folder.starts_with((host.data_dir() / "Music" / "Velmora Recordings").string())) << folder;
  EXPECT_TRUE(fs::exists(fs::path(folder) / "audio.wav"));
  // The recordings folder that the import made is its user's only.
  EXPECT_EQ(fs::status(host.data_dir() / "Music" / "Velmora Recordings").permissions(), fs::perms::owner_all);
}

TEST(AudioImportThroughTheHost, NoConversionOutlivesTheHost) {
  // An import whose ffmpeg never ends (and ignores SIGTERM) is under way when the host is
  // told to end: the host ends, and its ffmpeg with it. The meeting folder it was filling
  // (the copy of the source, the conversion's folder) is gone once the program starts
  // again.
  TempDir dir;
  const fs::path source = velmora::testing::make_tone_file(dir.path() / "call.mkv", {"-c:a", "flac"});
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path pid_file = dir.path() / "ffmpeg.pid";
  velmora::testing::stuck_ffmpeg(bin, pid_file, "ffmpeg");
  const char* path = std::getenv("PATH");
  velmora::testing::TestHost::Options options;
  options.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  velmora::testing::TestHost host(options);
  ASSERT_EQ(host.invoke("main", "initialize_fresh_database"), (core::Json{{"ok", nullptr}}));
  ASSERT_EQ(host.invoke("main", "start_import_audio_command", {{"sourcePath", source.string()}, {"title", "Call"}}),
            (core::Json{{"ok", {{"message", "Import started"}}}}));
  ASSERT_TRUE(velmora::testing::eventually([&] { return fs::exists(pid_file); },
                                           velmora::testing::scaled(std::chrono::seconds(60))));
  const pid_t ffmpeg = velmora::testing::stuck_ffmpeg_pid(pid_file);
  ASSERT_GT(ffmpeg, 0);
  host.terminate();
  const bool gone = velmora::testing::eventually([&] { return velmora::testing::process_gone(ffmpeg); },
                                                 velmora::testing::scaled(std::chrono::seconds(20)));
  if (!gone) ::kill(ffmpeg, SIGKILL);
  EXPECT_TRUE(gone) << "ffmpeg " << ffmpeg << " outlived the host";

  const fs::path recordings = host.data_dir() / "Music" / "Velmora Recordings";
  const fs::path left = only_folder(recordings);
  ASSERT_FALSE(left.empty());
  EXPECT_TRUE(fs::exists(left / "audio.mkv"));
  EXPECT_TRUE(fs::exists(left / kUnfinishedImportMarker));
  velmora::testing::TestHost::Options again;
  again.extra_args = {"--data-dir", host.data_dir().string()};
  velmora::testing::TestHost next(again);
  EXPECT_FALSE(fs::exists(left)) << "the unfinished import's folder outlived a restart";
}

}  // namespace
}  // namespace velmora::audio
