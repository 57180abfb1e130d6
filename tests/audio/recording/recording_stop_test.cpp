// The stop of a recording on the in-memory capture layer: the five stages and
// `recording-stopped` in every situation the stop can meet (nothing recording, an empty
// slot, each transcription provider, a live task that outlasts its limit, a failed
// emit, save paths, two stops at once), with millisecond limits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "audio/log_capture.h"
#include "audio/recording/recording_commands.h"
#include "audio/recording/recording_control_rig.h"
#include "audio/recording/recording_exit.h"
#include "audio/recording/recording_pause.h"
#include "audio/recording/recording_stop.h"
#include "audio/recording/recording_stop_listeners.h"
#include "audio/recovery/checkpoint_recovery.h"
#include "audio/saving/saver_test_support.h"
#include "audio/saving/stuck_transcript_file.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/transcript_events.h"
#include "background_recorder/background_start_stop.h"
#include "core/file_io.h"
#include "core/runtime.h"
#include "database/app_state.h"
#include "database/db_test_support.h"
#include "database/repositories/settings_repository.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
#include "parakeet_engine/standin_support.h"
#include "support/eventually.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
namespace pe = parakeet_engine;
using core::Json;
using namespace std::chrono_literals;
constexpr const char* kRecordingStopTestTarget = "app_lib::audio::recording_commands";
constexpr const char* kStopped = R"(Recording stopped - frontend will save after all transcripts received)";
// The finalisation's failure for a recording that brought no audio at all.
constexpr const char* kNoAudioSaved =
    "Failed to finalize audio: No audio checkpoints to merge - recording may have failed";

// Limits short enough for tests; the transcription wait is set where a test needs it.
StopLimits quick_limits(std::chrono::milliseconds transcription_wait = 30s) {
  StopLimits limits;
  limits.transcription_wait = transcription_wait;
  limits.config_read = 10s;
  limits.finalisation = 60s;
  limits.progress_interval = 20ms;
  return limits;
}

// The stop's events in order: each stage by name ("processing_transcripts+" for a
// repeated update), "stopped" for `recording-stopped`, "update" for a transcript update.
std::vector<std::string> stop_events(const core::RecordingEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.name == "recording-shutdown-progress") {
      out.push_back(e.payload["stage"].get<std::string>() + (e.payload.contains("detailed") ? "+" : ""));
    } else if (e.name == "recording-stopped") {
      out.push_back("stopped");
    } else if (e.name == transcription::kTranscriptUpdateEvent) {
      out.push_back("update");
    }
  }
  return out;
}

const std::vector<std::string> kStages = {"stopping_audio", "processing_transcripts", "unloading_model", "finalizing",
                                          "complete", "stopped"};

// A live transcription task of the test's own, held until `release` (or the end of the
// test); when released it sends one transcript update, as a late worker would.
class HeldTranscription {
 public:
  explicit HeldTranscription(core::AppHandle& app) {
    auto released = gate_.get_future().share();
    task_ = app.runtime->spawn_blocking([released, events = app.events] {
      released.wait();
      transcription::TranscriptUpdate update;
      update.text = "late words";
      update.sequence_id = 900;
      (void)events->emit(transcription::kTranscriptUpdateEvent, transcription::to_json(update));
    });
  }
  ~HeldTranscription() {
    release();
    (void)task_.wait_for(30s);
  }
  // Puts the task into the live slot and marks the recording as live.
  void install() {
    *transcription::lock_transcription_task() = task_;
    *transcription::lock_live_processing_flag() = true;
  }
  void release() {
    if (!released_) gate_.set_value();
    released_ = true;
  }
  const transcription::TranscriptionTask& task() const { return task_; }

 private:
  std::promise<void> gate_;
  bool released_ = false;
  transcription::TranscriptionTask task_;
};

class RecordingStop : public ::testing::Test {
 public:  // the cases of a table set up through it
  void SetUp() override { fresh_rig(); }

  // A new application and fake machine (what a previous one left running is stopped).
  void fresh_rig() {
    values_.reset();
    rig_ = std::make_unique<testing::RecordingRig>();
    rig_->add_default_devices();
    values_.events = rig_->events;
  }

  void start_post_call(const char* meeting = "Standup") {
    auto started =
        start_recording_with_named_devices(*rig_->app, rig_->platform, "Microphone (input)", std::nullopt, meeting);
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  // A real database holding `provider` (none: the default, "parakeet").
  void use_database(std::optional<const char*> provider = std::nullopt) {
    auto pool = database::testing::open_test_database(rig_->dir.path());
    ASSERT_TRUE(pool.execute("DELETE FROM transcript_settings").has_value());
    if (provider) {
      ASSERT_TRUE(database::SettingsRepository::save_transcript_config(pool, *provider, "some-model").has_value());
    }
    database::manage_app_state(*rig_->app, database::DatabaseManager(pool));
  }
  // A live recording on the stand-in speech model that keeps its transcripts and saves no
  // audio, named `meeting`; the stand-in manifest is the program's until the test ends.
  void start_live_without_saved_audio(const char* meeting) {
    pe::testing::use_standin_manifest();
    standin_manifest_ = true;
    pe::set_up_configured_models_dir(rig_->app->paths.data_dir);
    pe::testing::install_good_model(rig_->app->paths.data_dir / "models" / "parakeet" / pe::testing::kV3);
    rig_->store_mode("live_beta", false);
    ASSERT_TRUE(start_recording(*rig_->app, rig_->platform, "Microphone (input)", std::nullopt, meeting).has_value());
  }
  void TearDown() override {
    if (standin_manifest_) pe::testing::restore_builtin_manifest();
    end_own_runtime();
  }
  void end_own_runtime() {
    if (own_runtime_) {
      // Whatever the tasks still do after the last event a test waited for ends before
      // the application they use is gone.
      rig_->app->runtime = &core::Runtime::global();
      own_runtime_.reset();
    }
  }
  // The recording's tasks (the stop the error policy hands to a task of its own) run on a
  // runtime of the test's own, whose end waits for them: the application handle outlives
  // every task, as the program's does.
  void run_tasks_on_own_runtime() {
    own_runtime_ = std::make_unique<core::Runtime>();
    rig_->app->runtime = own_runtime_.get();
  }
  std::size_t logged(const char* level, const std::string& text) {
    log::flush();
    return logs_.count(level, kRecordingStopTestTarget, text);
  }
  Json stopped_payload() {
    auto stopped = rig_->events->events_named("recording-stopped");
    return stopped.size() == 1 ? stopped[0].payload : Json();
  }

  velmora::testing::LogCapture logs_;
  bool standin_manifest_ = false;
  std::unique_ptr<core::Runtime> own_runtime_;
  pe::testing::ProcessSlots engine_slots_;
  std::unique_ptr<testing::RecordingRig> rig_;
  testing::RecordingValues values_;  // destroyed first: stops what a test left running
};

TEST_F(RecordingStop, NothingRecordingIsASilentSuccess) {
  EXPECT_TRUE(stop_recording(*rig_->app, (rig_->dir.path() / "missing" / "x.json").string()).has_value());
  EXPECT_TRUE(shutdown_recording(*rig_->app, "").has_value());
  EXPECT_TRUE(rig_->events->events().empty());
  EXPECT_EQ(rig_->tray->requests(), 0u);
  EXPECT_EQ(rig_->notifier->stopped(), 0u);
  EXPECT_FALSE(fs::exists(rig_->dir.path() / "missing"));
  EXPECT_EQ(logged("INFO", "Recording is already stopped"), 1u);
  EXPECT_EQ(logged("INFO", "Recording was not active"), 1u);
}

// A post-call recording stopped under each way of reading the provider: the stages
// (processing_transcripts once), the model unload or its warning, the payload.
TEST_F(RecordingStop, PostCallStopUnderEachProvider) {
  struct Case {
    const char* name;
    std::function<void(RecordingStop&)> setup;
    std::vector<std::pair<const char*, std::string>> logs;  // level, text
  };
  const Case cases[] = {
      {"parakeet, nothing loaded",
       [](RecordingStop& t) {
         t.use_database();
         pe::set_up_configured_models_dir(t.rig_->app->paths.data_dir);
         ASSERT_TRUE(pe::init_parakeet_engine().has_value());
       },
       {{"INFO", "🦜 Unloading Parakeet model..."},
        {"INFO", "Current Parakeet model before unload: 'unknown'"},
        {"WARN", "⚠️ Failed to unload Parakeet model 'unknown'"}}},
      {"parakeet, a model loaded",
       [](RecordingStop& t) {
         t.use_database();
         pe::testing::use_standin_manifest();
         pe::set_up_configured_models_dir(t.rig_->app->paths.data_dir);
         pe::testing::install_good_model(t.rig_->app->paths.data_dir / "models" / "parakeet" / pe::testing::kV3);
         ASSERT_TRUE(transcription::validate_transcription_engine(*t.rig_->app).has_value());
       },
       {{"INFO", "Current Parakeet model before unload: 'parakeet-tdt-0.6b-v3-int8'"},
        {"INFO", "✅ Parakeet model 'parakeet-tdt-0.6b-v3-int8' unloaded successfully"}}},
      {"parakeet, no engine", [](RecordingStop& t) { t.use_database(); },
       {{"WARN", "⚠️ No Parakeet engine found to unload model"}}},
      {"another provider", [](RecordingStop& t) { t.use_database("deepgram"); },
       {{"WARN", "⚠️ Unknown transcription provider, no model unload performed"}}},
      {"no database", [](RecordingStop&) {},
       {{"WARN", "⚠️ Failed to get transcript config: Database not initialized"},
        {"WARN", "⚠️ Unknown transcription provider, no model unload performed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_rig();
    logs_.clear();
    c.setup(*this);
    if (HasFatalFailure()) break;
    start_post_call();
    const auto folder = rig_->meeting_folder();

    ASSERT_TRUE(stop_recording(*rig_->app, "", quick_limits()).has_value());
    pe::testing::restore_builtin_manifest();

    EXPECT_EQ(stop_events(*rig_->events), kStages);
    EXPECT_EQ(stopped_payload(), Json({{"folder_path", folder.string()},
                                       {"meeting_name", "Standup"},
                                       {"message", kStopped},
                                       {"processing_mode", "post_call"}}));
    EXPECT_FALSE(IS_RECORDING.load());
    EXPECT_FALSE(*RECORDING_MANAGER.lock());
    // The recording brought no audio: its notification is not that of a saved one.
    EXPECT_EQ(rig_->notifier->stopped(), 0u);
    EXPECT_EQ(rig_->notifier->not_saved(), std::vector<std::string>{kNoAudioSaved});
    EXPECT_EQ(rig_->tray->requests(), 3u);  // the start, the sequence, the command
    EXPECT_EQ(logged("INFO", "ℹ️ No live transcription task found; post-call processing will handle transcription"), 1u);
    for (const auto& [level, text] : c.logs) EXPECT_EQ(logged(level, text), 1u) << text;
    if (auto engine = pe::current_parakeet_engine()) {
      EXPECT_FALSE(engine->loaded_model_id.get().has_value());
    }
    // Progress payloads: stage, message and percentage only.
    auto first = rig_->events->events_named("recording-shutdown-progress").front().payload;
    EXPECT_EQ(first.dump(), R"({"message":"Stopping audio capture...","progress":20,"stage":"stopping_audio"})");
    pe::reset_parakeet_engine_for_tests();
    pe::reset_configured_models_dir_for_tests();
  }
}

// An import or a retranscription that runs while the recording stops holds the engine:
// the stop leaves its model loaded (the job would fail at its next segment otherwise).
TEST_F(RecordingStop, AModelHeldByABatchJobStaysLoaded) {
  use_database();
  pe::testing::use_standin_manifest();
  pe::set_up_configured_models_dir(rig_->app->paths.data_dir);
  pe::testing::install_good_model(rig_->app->paths.data_dir / "models" / "parakeet" / pe::testing::kV3);
  ASSERT_TRUE(transcription::validate_transcription_engine(*rig_->app).has_value());
  pe::ParakeetEngineUse import =
      pe::hold_parakeet_engine(pe::current_parakeet_engine(), "an audio import", pe::testing::kV3);
  start_post_call();

  ASSERT_TRUE(stop_recording(*rig_->app, "", quick_limits()).has_value());
  pe::testing::restore_builtin_manifest();
  EXPECT_EQ(stop_events(*rig_->events), kStages);
  EXPECT_EQ(logged("INFO", "Parakeet model 'parakeet-tdt-0.6b-v3-int8' stays loaded: in use by an audio import"), 1u);
  EXPECT_EQ(logged("INFO", "unloaded successfully"), 0u);
  EXPECT_EQ(pe::current_parakeet_engine()->loaded_model_id.get(), std::optional<std::string>(pe::testing::kV3));
}

TEST_F(RecordingStop, EmptySlotStillRunsEveryStage) {
  IS_RECORDING.store(true);
  ASSERT_TRUE(stop_recording(*rig_->app, "", quick_limits()).has_value());
  EXPECT_EQ(stop_events(*rig_->events), kStages);
  EXPECT_EQ(stopped_payload(), Json({{"folder_path", nullptr},
                                     {"meeting_name", nullptr},
                                     {"message", kStopped},
                                     {"processing_mode", "post_call"}}));
  EXPECT_EQ(logged("WARN", "No recording manager found to stop"), 1u);
  EXPECT_EQ(logged("INFO", "ℹ️ No recording manager available for cleanup"), 1u);
  EXPECT_FALSE(IS_RECORDING.load());
  EXPECT_EQ(rig_->notifier->stopped(), 1u);
}

TEST_F(RecordingStop, LiveTaskHeldPastItsLimit) {
  start_post_call();
  HeldTranscription live(*rig_->app);
  live.install();

  ASSERT_TRUE(stop_recording(*rig_->app, "", quick_limits(300ms)).has_value());
  EXPECT_EQ(logged("WARN", "⏱️ Transcription timeout (10 minutes) reached, continuing shutdown to prevent indefinite hang"),
            1u);
  EXPECT_FALSE(live.task().ready());  // left running, not cancelled
  EXPECT_FALSE(transcription::lock_transcription_task()->has_value());

  // Repeated updates only while the stop waited, and the stages around them.
  auto seen = stop_events(*rig_->events);
  std::vector<std::string> stages;
  std::size_t repeated = 0;
  for (const auto& s : seen) (s == "processing_transcripts+" ? (void)++repeated : stages.push_back(s));
  EXPECT_EQ(stages, kStages);
  EXPECT_GE(repeated, 3u);
  const auto unloading = std::find(seen.begin(), seen.end(), "unloading_model");
  EXPECT_EQ(std::find(unloading, seen.end(), "processing_transcripts+"), seen.end());
  for (const auto& e : rig_->events->events_named("recording-shutdown-progress")) {
    if (!e.payload.contains("detailed")) continue;
    EXPECT_EQ(e.payload.dump(),
              R"J({"detailed":true,"elapsed_seconds":0,"message":"Processing transcripts... (0s elapsed)","progress":40,"stage":"processing_transcripts"})J");
  }
  EXPECT_EQ(stopped_payload()["processing_mode"], "live_beta");

  // The task's words still arrive, after the stop.
  live.release();
  ASSERT_EQ(rig_->events->wait_for(transcription::kTranscriptUpdateEvent, 1, 30s).size(), 1u);
  EXPECT_EQ(stop_events(*rig_->events).back(), "update");
}

TEST_F(RecordingStop, FinishedLiveTaskIsWaitedFor) {
  start_post_call();
  HeldTranscription live(*rig_->app);
  live.install();
  live.release();
  ASSERT_TRUE(live.task().wait_for(30s).has_value());
  ASSERT_TRUE(stop_recording(*rig_->app, "", quick_limits()).has_value());
  EXPECT_EQ(logged("INFO", "✅ ALL transcription chunks processed successfully - no data lost"), 1u);
}

TEST_F(RecordingStop, FailedStoppedEmitFailsTheCommandButStops) {
  start_post_call();
  rig_->events->fail_next("recording-stopped", "window is gone");
  const std::size_t before = rig_->tray->requests();
  auto stopped = stop_recording(*rig_->app, "", quick_limits());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "Failed to stop recording: window is gone");
  EXPECT_FALSE(IS_RECORDING.load());
  EXPECT_FALSE(*RECORDING_MANAGER.lock());
  EXPECT_EQ(rig_->tray->requests(), before + 1);  // the command's refresh only
  EXPECT_EQ(rig_->notifier->stopped(), 0u);
  EXPECT_EQ(logged("ERROR", "Failed to stop audio recording: window is gone"), 1u);
  // Nothing is left to stop.
  EXPECT_TRUE(stop_recording(*rig_->app, "", quick_limits()).has_value());
}

TEST_F(RecordingStop, SavePathParentIsMadeAfterTheStop) {
  const fs::path base = rig_->dir.path() / "saves";
  fs::create_directories(base);
  velmora::testing::write_file(base / "a-file", "x");
  struct Case {
    std::string save_path;
    std::optional<fs::path> created;  // a folder the stop must have made
    const char* error;                // nullptr: success
  };
  const Case cases[] = {
      {"", std::nullopt, nullptr},
      {"meeting.json", std::nullopt, nullptr},
      {(base / "meeting.json").string(), std::nullopt, nullptr},
      {(base / "x" / "y" / "z" / "meeting.json").string(), base / "x" / "y" / "z", nullptr},
      {(base / "a-file" / "sub" / "meeting.json").string(), std::nullopt,
       "Failed to create save directory: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save_path);
    rig_->notifier->fail_with(std::nullopt);
    const std::size_t notified = rig_->notifier->stopped();
    IS_RECORDING.store(true);
    auto stopped = stop_recording(*rig_->app, c.save_path, quick_limits());
    EXPECT_FALSE(IS_RECORDING.load());
    if (c.error) {
      ASSERT_FALSE(stopped.has_value());
      EXPECT_EQ(stopped.error(), c.error);
      EXPECT_EQ(rig_->notifier->stopped(), notified);
    } else {
      EXPECT_TRUE(stopped.has_value()) << stopped.error();
      EXPECT_EQ(rig_->notifier->stopped(), notified + 1);
    }
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(*c.created));
    }
  }
}

TEST_F(RecordingStop, FailedNotificationIsOnlyLogged) {
  IS_RECORDING.store(true);
  rig_->notifier->fail_with("no notification service");
  EXPECT_TRUE(stop_recording(*rig_->app, "", quick_limits()).has_value());
  EXPECT_EQ(logged("ERROR", "Failed to show recording stopped notification: no notification service"), 1u);
}

// Two stops at once: the second waits for the first and then finds nothing to stop.
// While the first waits for transcription, the slot is empty: pause and the state
// query see that.
TEST_F(RecordingStop, TwoStopsAtOnceRunTheStagesOnce) {
  start_post_call();
  HeldTranscription live(*rig_->app);
  live.install();

  std::expected<void, std::string> first, second;
  std::thread a([&] { first = stop_recording(*rig_->app, "", quick_limits()); });
  ASSERT_EQ(rig_->events->wait_for("recording-shutdown-progress", 2, 30s).size(), 2u);
  std::thread b([&] { second = stop_recording(*rig_->app, "", quick_limits()); });

  EXPECT_EQ(pause_active_recording(*rig_->app).error(), "No recording manager found");
  EXPECT_EQ(resume_active_recording(*rig_->app).error(), "No recording manager found");
  EXPECT_EQ(get_recording_state().dump(),
            R"({"active_duration":null,"current_pause_duration":null,"is_active":false,"is_paused":false,"is_recording":true,"recording_duration":null,"total_pause_duration":0.0})");
  EXPECT_EQ(get_meeting_folder_path(), std::nullopt);
  EXPECT_EQ(get_transcript_history(), Json::array());

  std::this_thread::sleep_for(50ms);  // let the second stop reach the lock
  live.release();
  a.join();
  b.join();
  EXPECT_TRUE(first.has_value());
  EXPECT_TRUE(second.has_value());

  std::vector<std::string> stages;
  for (const auto& s : stop_events(*rig_->events)) {
    if (s != "processing_transcripts+" && s != "update") stages.push_back(s);
  }
  EXPECT_EQ(stages, kStages);
  // One notification: the recording brought no audio, so it is the one of a recording
  // that could not be saved.
  EXPECT_EQ(rig_->notifier->stopped(), 0u);
  EXPECT_EQ(rig_->notifier->not_saved(), std::vector<std::string>{kNoAudioSaved});
}

// A stop that arrives while a start is under way (its claim taken, its streams not yet
// open, nothing published) waits for that start and then stops the recording it made:
// for the command, for the stop sequence that meeting detection runs, and for the
// background stop of the tray and the prompts. Never a success with the recording left
// running, and `recording-stopped` follows `recording-started`.
TEST_F(RecordingStop, StopDuringAStartStopsWhatItStarts) {
  using StopCall = std::function<std::expected<void, std::string>(core::AppHandle&)>;
  const std::pair<const char*, StopCall> paths[] = {
      {"stop_recording", [](core::AppHandle& app) { return stop_recording(app, "", quick_limits()); }},
      {"shutdown_recording",
       [](core::AppHandle& app) -> std::expected<void, std::string> {
         auto stopped = shutdown_recording(app, "", quick_limits());
         if (!stopped) return std::unexpected(stopped.error());
         return {};
       }},
      {"finalize_background_recording",
       [](core::AppHandle& app) { return background_recorder::finalize_background_recording(app); }},
  };
  for (const auto& [name, stop] : paths) {
    SCOPED_TRACE(name);
    fresh_rig();
    logs_.clear();
    auto gate = std::make_shared<testing::GatedAudioHost>(rig_->host);
    rig_->platform.audio_host = gate;

    std::expected<void, std::string> started, stopped;
    std::thread starter([&] {
      started = start_recording(*rig_->app, rig_->platform, "Microphone (input)", std::nullopt, "Raced");
    });
    ASSERT_TRUE(gate->wait_until_waiting());
    std::atomic<bool> stop_returned{false};
    std::thread stopper([&] {
      stopped = stop(*rig_->app);
      stop_returned = true;
    });
    // The stop either waits for the start (and says so) or answers at once.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stop_returned && logged("INFO", "A recording start is under way") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(stop_returned) << "the stop answered while the start was still under way";
    gate->open();
    starter.join();
    stopper.join();

    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_FALSE(IS_RECORDING.load());
    EXPECT_FALSE(static_cast<bool>(*RECORDING_MANAGER.lock()));
    EXPECT_FALSE(RECORDING_START_IN_PROGRESS.load());
    std::vector<std::string> order;
    for (const auto& e : rig_->events->events()) {
      if (e.name == "recording-started" || e.name == "recording-stopped") order.push_back(e.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"recording-started", "recording-stopped"}));
    EXPECT_EQ(stopped_payload()["meeting_name"], "Raced");
  }
}

// A stop during a start that fails finds nothing to stop afterwards: a silent success.
TEST_F(RecordingStop, StopDuringAFailingStartFindsNothing) {
  auto gate = std::make_shared<testing::GatedAudioHost>(rig_->host);
  rig_->platform.audio_host = gate;
  auto busy = testing::fake_microphone();
  busy.build_error = "Device or resource busy";  // the start fails at the stream
  rig_->host->remove("mic");
  rig_->host->add(busy);

  std::expected<void, std::string> started, stopped;
  std::thread starter([&] {
    started = start_recording(*rig_->app, rig_->platform, "Microphone (input)", std::nullopt, "Failing");
  });
  ASSERT_TRUE(gate->wait_until_waiting());
  std::thread stopper([&] { stopped = stop_recording(*rig_->app, "", quick_limits()); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (logged("INFO", "A recording start is under way") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  gate->open();
  starter.join();
  stopper.join();

  EXPECT_FALSE(started.has_value());
  EXPECT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(logged("INFO", "Recording is already stopped"), 1u);
  EXPECT_FALSE(IS_RECORDING.load());
  EXPECT_TRUE(rig_->events->events_named("recording-stopped").empty());
}

// The words finished after the audio has stopped (the last segment, flushed by the stop
// and transcribed while the stop waits for the live transcription) reach
// transcripts.json: written by the final save when the audio is saved, by the
// incremental writes alone when only transcripts are kept. A transcription that outlasts
// its limit leaves the file with what had arrived by then, and its later words change
// nothing.
TEST_F(RecordingStop, WordsFinishedAfterTheAudioStopReachTheTranscriptFile) {
  pe::testing::use_standin_manifest();
  struct RestoreManifest {
    ~RestoreManifest() { pe::testing::restore_builtin_manifest(); }
  } restore;
  struct Case {
    const char* name;
    bool save_audio;
    bool in_time;  // the transcription ends within the stop's limit
    std::vector<std::string> in_file;
  };
  const Case cases[] = {
      {"audio saved, in time", true, true, {"early words", "late words"}},
      {"transcripts only, in time", false, true, {"early words", "late words"}},
      {"audio saved, past the limit", true, false, {"early words"}},
      {"transcripts only, past the limit", false, false, {"early words"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_rig();
    std::optional<transcription::TranscriptionTask> own_task;
    if (c.save_audio) {
      start_post_call("Late words");
      register_transcript_update_listener(*rig_->app);
    } else {
      pe::set_up_configured_models_dir(rig_->app->paths.data_dir);
      pe::testing::install_good_model(rig_->app->paths.data_dir / "models" / "parakeet" / pe::testing::kV3);
      rig_->store_mode("live_beta", false);
      ASSERT_TRUE(start_recording(*rig_->app, rig_->platform, "Microphone (input)", std::nullopt, "Late words").has_value());
      // The recording's own task ends with its input at the stop; the held one stands in.
      own_task = std::exchange(*transcription::lock_transcription_task(), std::nullopt);
    }
    const auto folder = rig_->meeting_folder();
    ASSERT_FALSE(folder.empty());
    transcription::TranscriptUpdate early;
    early.text = "early words";
    early.sequence_id = 899;
    ASSERT_TRUE(rig_->app->events->emit(transcription::kTranscriptUpdateEvent, transcription::to_json(early)));

    HeldTranscription live(*rig_->app);
    live.install();
    std::expected<void, std::string> stopped;
    std::thread stopper([&] { stopped = stop_recording(*rig_->app, "", quick_limits(c.in_time ? 30s : 300ms)); });
    if (c.in_time) {
      // The audio side has stopped and the stop waits for the transcription.
      EXPECT_EQ(rig_->events->wait_for("recording-shutdown-progress", 2, 30s).size(), 2u);
      live.release();
    }
    stopper.join();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    if (own_task) (void)own_task->wait_for(30s);

    auto texts = [&] {
      std::vector<std::string> out;
      const Json file = testing::read_json_file(folder / "transcripts.json");
      if (file.contains("segments")) {
        for (const auto& s : file["segments"]) out.push_back(s["text"].get<std::string>());
      }
      return out;
    };
    EXPECT_EQ(texts(), c.in_file);
    if (!c.in_time) {
      live.release();
      ASSERT_EQ(rig_->events->wait_for(transcription::kTranscriptUpdateEvent, 2, 30s).size(), 2u);
      ASSERT_TRUE(live.task().wait_for(30s).has_value());
      EXPECT_EQ(texts(), c.in_file);
    }
    pe::reset_parakeet_engine_for_tests();
    pe::reset_configured_models_dir_for_tests();
  }
}

// A live recording without saved audio: the folder keeps metadata.json and the live
// transcripts.json, and no audio.
TEST_F(RecordingStop, LiveRecordingWithoutSavedAudio) {
  start_live_without_saved_audio("Live");
  if (HasFatalFailure()) return;
  const auto folder = rig_->meeting_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(get_meeting_folder_path(), folder.string());
  EXPECT_EQ(get_recording_meeting_name(), "Live");

  transcription::TranscriptUpdate update;
  update.text = "hello world";
  update.timestamp = "10:00:01";
  update.sequence_id = 7;
  update.audio_start_time = 1.0;
  update.audio_end_time = 2.5;
  update.duration = 1.5;
  update.confidence = 0.95f;
  ASSERT_TRUE(rig_->app->events->emit(transcription::kTranscriptUpdateEvent, transcription::to_json(update)));
  EXPECT_EQ(get_transcript_history().dump(),
            R"([{"id":"seg_7","text":"hello world","audio_start_time":1.0,"audio_end_time":2.5,"duration":1.5,"display_time":"10:00:01","confidence":0.95,"sequence_id":7}])");

  ASSERT_TRUE(stop_recording(*rig_->app, "", quick_limits()).has_value());
  EXPECT_EQ(stopped_payload(), Json({{"folder_path", folder.string()},
                                     {"meeting_name", "Live"},
                                     {"message", kStopped},
                                     {"processing_mode", "live_beta"}}));
  EXPECT_TRUE(fs::exists(folder / "metadata.json"));
  EXPECT_EQ(testing::read_json_file(folder / "transcripts.json")["total_segments"], 1);
  EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
  EXPECT_FALSE(lock_transcript_listener_id()->has_value());
  EXPECT_EQ(logged("INFO", "✅ ALL transcription chunks processed successfully - no data lost"), 1u);
  EXPECT_EQ(get_transcript_history(), Json::array());
}

// Every stop sequence that ends a recording tells the stop listeners once: after
// `IS_RECORDING` is clear, before `recording-stopped` (also when that event cannot be
// sent). A stop that finds nothing recording tells nobody; an ended registration hears
// nothing more.
TEST_F(RecordingStop, EveryEndedRecordingIsToldToTheStopListenersOnce) {
  struct Heard {
    bool recording;
    std::size_t stopped_events;
  };
  std::mutex mutex;
  std::vector<Heard> heard;
  auto listening = listen_for_recording_stops([&] {
    std::lock_guard lock(mutex);
    heard.push_back({IS_RECORDING.load(), rig_->events->events_named("recording-stopped").size()});
  });
  struct Case {
    const char* name;
    std::function<void(RecordingStop&)> arrange;
    std::function<std::expected<void, std::string>(core::AppHandle&)> stop;
    std::size_t told;
  };
  auto command = [](core::AppHandle& app) { return stop_recording(app, "", quick_limits()); };
  const Case cases[] = {
      {"the stop command", [](RecordingStop& t) { t.start_post_call(); }, command, 1},
      {"the stop sequence of the background stop", [](RecordingStop& t) { t.start_post_call(); },
       [](core::AppHandle& app) -> std::expected<void, std::string> {
         auto stopped = shutdown_recording(app, "", quick_limits());
         if (!stopped) return std::unexpected(stopped.error());
         return {};
       },
       1},
      {"a flag without a manager", [](RecordingStop&) { IS_RECORDING.store(true); }, command, 1},
      {"recording-stopped cannot be sent",
       [](RecordingStop& t) {
         t.start_post_call();
         t.rig_->events->fail_next("recording-stopped", "window is gone");
       },
       command, 1},
      {"nothing recording", [](RecordingStop&) {}, command, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_rig();
    c.arrange(*this);
    if (HasFatalFailure()) return;
    {
      std::lock_guard lock(mutex);
      heard.clear();
    }
    (void)c.stop(*rig_->app);
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), c.told);
    for (const auto& h : heard) {
      EXPECT_FALSE(h.recording);
      EXPECT_EQ(h.stopped_events, 0u);
    }
  }
  listening.reset();
  fresh_rig();
  start_post_call();
  ASSERT_TRUE(stop_recording(*rig_->app, "", quick_limits()).has_value());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(heard.empty()) << "heard after its registration ended";
}

// A registration ended while its listener runs on the stopping thread: the end waits for
// that call, and no call follows it.
TEST_F(RecordingStop, EndingAListeningWaitsForItsCallUnderWay) {
  velmora::testing::Gate in_listener;
  std::atomic<int> calls{0};
  auto listening = listen_for_recording_stops([&] {
    ++calls;
    in_listener.pass();
  });
  velmora::testing::OpenAtExit let_go(in_listener);
  std::thread stopping([] { notify_recording_stopped(); });
  ASSERT_TRUE(in_listener.wait_arrival());
  std::atomic<bool> ended{false};
  std::thread ending([&] {
    listening.reset();
    ended = true;
  });
  std::this_thread::sleep_for(50ms);  // time for the end to pass the listener, if it would
  EXPECT_FALSE(ended) << "the registration ended while its listener still ran";
  in_listener.open();
  stopping.join();
  ending.join();
  EXPECT_TRUE(ended);
  notify_recording_stopped();
  EXPECT_EQ(calls, 1);
}

// The decoded samples of an audio file (mono, 48 kHz), as the real ffmpeg reads them.
std::vector<float> decoded_mono_48k(const fs::path& file) {
  auto r = velmora::testing::run_process({velmora::testing::real_ffmpeg().string(), "-v", "error", "-i", file.string(),
                                          "-f", "f32le", "-ac", "1", "-ar", "48000", "pipe:1"});
  std::vector<float> out(r.exit_status == 0 ? r.out.size() / sizeof(float) : 0);
  if (!out.empty()) std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
  return out;
}

// A quit while the stop waits for the live transcription: the audio the saver still
// holds (here all of a short recording, less than one checkpoint) is written as a
// checkpoint at once, and the folder is left for the recovery. The stop, let go
// afterwards, finalises the same audio, once.
TEST_F(RecordingStop, AQuitWhileTheStopWaitsForTranscriptionKeepsTheLastAudio) {
  start_post_call("Quit while stopping");
  const auto folder = rig_->meeting_folder();
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(rig_->host->streams().size(), 1u);
  testing::deliver_tone(*rig_->host->streams()[0], 2.0);
  HeldTranscription live(*rig_->app);
  live.install();
  std::expected<void, std::string> stopped;
  std::thread stopper([&] { stopped = stop_recording(*rig_->app, "", quick_limits()); });
  struct ReleaseAndJoin {
    HeldTranscription& live;
    std::thread& thread;
    ~ReleaseAndJoin() {
      live.release();
      if (thread.joinable()) thread.join();
    }
  } release_and_join{live, stopper};
  // The audio side has stopped; the stop waits for the transcription.
  ASSERT_EQ(rig_->events->wait_for("recording-shutdown-progress", 2, 30s).size(), 2u);

  checkpoint_recording_at_exit(10s);
  log::flush();
  EXPECT_EQ(logs_.count("INFO", "app_lib::audio::recording_saver",
                        "Recording being stopped at exit: saving its buffered audio as a last checkpoint"),
            1u);
  // What the quit leaves behind, as the next start of the program finds it.
  const fs::path left = rig_->dir.path() / "left at the quit";
  fs::copy(folder, left, fs::copy_options::recursive);
  EXPECT_EQ(testing::read_json_file(left / "metadata.json")["status"], "recording");
  EXPECT_FALSE(fs::exists(left / "audio.mp4"));
  auto recovered = recover_audio_from_checkpoints(left, 48'000);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(recovered->status, "success") << recovered->message;
  const auto at_the_quit = decoded_mono_48k(left / "audio.mp4");
  EXPECT_NEAR(static_cast<double>(at_the_quit.size()) / 48'000.0, 2.0, 0.1);
  EXPECT_GT(testing::rms(at_the_quit), 0.1) << "the tone, not silence";

  live.release();
  stopper.join();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  const auto finalised = decoded_mono_48k(folder / "audio.mp4");
  EXPECT_NEAR(static_cast<double>(finalised.size()) / 48'000.0, 2.0, 0.1) << "the last audio once, not twice";
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
  EXPECT_EQ(testing::read_json_file(folder / "metadata.json")["status"], "completed");
  EXPECT_FALSE(*stopping_manager().lock());
}

// A transcript write that does not finish holds the stop only for its limit, at each of
// the stop's two waits for it; the stop then goes on to its end. Live recording without
// saved audio, so that the final save writes no transcript file of its own.
TEST_F(RecordingStop, AStuckTranscriptWriteHoldsTheStopOnlyForItsLimit) {
  start_live_without_saved_audio("Stuck");
  if (HasFatalFailure()) return;
  // The recording's own task ends with its input at the stop; none is waited for here.
  std::optional<transcription::TranscriptionTask> own_task =
      std::exchange(*transcription::lock_transcription_task(), std::nullopt);
  const auto folder = rig_->meeting_folder();
  ASSERT_FALSE(folder.empty());
  testing::StuckTranscriptTemporary stuck(folder);
  ASSERT_TRUE(stuck.made());
  transcription::TranscriptUpdate update;
  update.text = "words on a hung disk";
  update.sequence_id = 5;
  ASSERT_TRUE(rig_->app->events->emit(transcription::kTranscriptUpdateEvent, transcription::to_json(update)));

  StopLimits limits = quick_limits();
  limits.transcript_write = 200ms;
  auto stop = std::async(std::launch::async, [&] { return stop_recording(*rig_->app, "", limits); });
  const bool ended = stop.wait_for(velmora::testing::scaled(20s)) == std::future_status::ready;
  stuck.release();  // the write goes on now (and a stop still waiting for it with it)
  EXPECT_TRUE(ended) << "the stop waited for the stuck write";
  auto answer = stop.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(IS_RECORDING.load());
  EXPECT_EQ(stopped_payload()["meeting_name"], "Stuck");
  log::flush();
  EXPECT_EQ(logs_.count("WARN", "app_lib::audio::recording_saver",
                        "Transcript file " + (folder / "transcripts.json").string() +
                            " is still being written after 200 ms; going on without it: 1 of its 1 segments may be "
                            "missing from it"),
            2u);
  if (own_task) (void)own_task->wait_for(30s);
  pe::reset_parakeet_engine_for_tests();
  pe::reset_configured_models_dir_for_tests();
}

// A stream that fails for good (a non-recoverable kind) ends capture, and with it the
// whole recording, as a stop would: every stage, `recording-stopped`, the stop listeners,
// the tray and the notification, the saved meeting folder, and `recording-stop-complete`
// to the main window so that its pages save the meeting. The report's thread (here the
// test's, as a capture callback's) is not held by the stop, which waits for the streams.
TEST_F(RecordingStop, ACaptureThatFailsForGoodEndsTheWholeRecording) {
  run_tasks_on_own_runtime();
  std::atomic<int> heard{0};
  auto listening = listen_for_recording_stops([&] { ++heard; });
  start_post_call("Lost microphone");
  const auto folder = rig_->meeting_folder();
  ASSERT_EQ(rig_->host->streams().size(), 1u);
  testing::deliver_tone(*rig_->host->streams()[0], 1.0);
  const auto tray_before = rig_->tray->requests();
  ASSERT_TRUE(rig_->host->streams()[0]->fail("Access denied by the system"));

  ASSERT_EQ(rig_->events->wait_for("recording-stop-complete", 1, velmora::testing::scaled(60s)).size(), 1u);
  EXPECT_EQ(stop_events(*rig_->events), kStages);
  EXPECT_FALSE(IS_RECORDING.load());
  EXPECT_FALSE(*RECORDING_MANAGER.lock());
  EXPECT_EQ(heard.load(), 1);
  EXPECT_EQ(rig_->notifier->stopped(), 1u);
  EXPECT_GT(rig_->tray->requests(), tray_before);  // the stop's refresh (the lost capture may add one)
  auto complete = rig_->events->events_named("recording-stop-complete");
  EXPECT_EQ(complete[0].window, std::optional<std::string>("main"));
  EXPECT_EQ(complete[0].payload, Json(true));
  EXPECT_EQ(stopped_payload()["meeting_name"], "Lost microphone");
  EXPECT_EQ(testing::read_json_file(folder / "metadata.json")["status"], "completed");
  EXPECT_NEAR(testing::read_json_file(folder / "metadata.json")["duration_seconds"].get<double>(), 1.0, 0.1);
  EXPECT_EQ(logged("WARN", "Recording capture ended after an audio error; stopping the recording"), 1u);

  // A stop already under way (or done) is not repeated by a late report.
  stop_recording_ended_by_capture(*rig_->app, std::weak_ptr<const RecordingState>());
  EXPECT_EQ(rig_->events->events_named("recording-stopped").size(), 1u);
}

// A stop whose finalisation fails (a file of the meeting folder cannot be written) never
// tells the user that the recording was stopped and saved, whichever stop it is: the
// notification says it could not be saved, and why. A stop that saves everything shows
// the usual one alone.
TEST_F(RecordingStop, AStopThatCouldNotSaveTheFolderNeverNotifiesSaved) {
  struct Case {
    const char* name;
    const char* blocked;  // the meeting folder's file whose writes are refused (none: nothing fails)
    std::function<void(RecordingStop&)> stop;
    std::string reason;  // how the notification's reason begins ("": the recording was saved)
  };
  auto command = [](RecordingStop& t) { ASSERT_TRUE(stop_recording(*t.rig_->app, "", quick_limits()).has_value()); };
  auto background = [](RecordingStop& t) {
    ASSERT_TRUE(background_recorder::finalize_background_recording(*t.rig_->app).has_value());
  };
  auto capture_fails = [](RecordingStop& t) {
    ASSERT_TRUE(t.rig_->host->streams()[0]->fail("Access denied by the system"));
    ASSERT_EQ(t.rig_->events->wait_for("recording-stop-complete", 1, velmora::testing::scaled(60s)).size(), 1u);
  };
  const Case cases[] = {
      {"the stop command, everything saved", nullptr, command, ""},
      {"the stop command, metadata.json", "metadata.json", command, "Failed to update metadata: "},
      {"the stop command, transcripts.json", "transcripts.json", command, "Failed to save transcripts: "},
      {"the background stop, metadata.json", "metadata.json", background, "Failed to update metadata: "},
      {"a capture that fails for good, metadata.json", "metadata.json", capture_fails, "Failed to update metadata: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    end_own_runtime();
    fresh_rig();
    run_tasks_on_own_runtime();
    start_post_call("Blocked");
    const auto folder = rig_->meeting_folder();
    ASSERT_EQ(rig_->host->streams().size(), 1u);
    testing::deliver_tone(*rig_->host->streams()[0], 1.0);
    // The file's writes refused (root may write anywhere, so refuse them so).
    std::optional<core::WriteRefusal> refusal;
    if (c.blocked) refusal.emplace(folder / c.blocked, ENOSPC);
    c.stop(*this);
    if (HasFatalFailure()) return;

    EXPECT_FALSE(IS_RECORDING.load());
    const auto last_stage = rig_->events->events_named("recording-shutdown-progress").back().payload["message"];
    if (c.reason.empty()) {
      EXPECT_EQ(rig_->notifier->stopped(), 1u);
      EXPECT_TRUE(rig_->notifier->not_saved().empty());
      EXPECT_EQ(rig_->events->events_named("recording-saved").size(), 1u);
      EXPECT_EQ(last_stage, "Recording stopped successfully");
      continue;
    }
    EXPECT_EQ(rig_->notifier->stopped(), 0u);
    const auto reasons = rig_->notifier->not_saved();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_TRUE(reasons[0].starts_with(c.reason)) << reasons[0];
    EXPECT_TRUE(rig_->events->events_named("recording-saved").empty());
    EXPECT_EQ(last_stage, "Recording stopped, but its meeting folder could not be completed");
  }
}

// The user's stop and the stop that the error policy hands to a task of its own, at once:
// one of them stops the recording and the other finds it stopped, so every stage runs
// once, the stop listeners hear one stop, and the folder is completed once.
TEST_F(RecordingStop, AUserStopAndTheErrorPolicysStopAtOnceStopTheRecordingOnce) {
  std::atomic<int> heard{0};
  auto listening = listen_for_recording_stops([&] { ++heard; });
  start_post_call("Both stops");
  const auto folder = rig_->meeting_folder();
  ASSERT_EQ(rig_->host->streams().size(), 1u);
  testing::deliver_tone(*rig_->host->streams()[0], 0.5);
  std::weak_ptr<const RecordingState> ended = (*RECORDING_MANAGER.lock())->state();

  std::latch go(2);
  std::expected<void, std::string> user_stop;
  std::thread user([&] {
    go.arrive_and_wait();
    user_stop = stop_recording(*rig_->app, "", quick_limits());
  });
  go.arrive_and_wait();
  stop_recording_ended_by_capture(*rig_->app, ended, quick_limits());
  user.join();

  ASSERT_TRUE(user_stop.has_value()) << user_stop.error();
  EXPECT_FALSE(IS_RECORDING.load());
  EXPECT_FALSE(*RECORDING_MANAGER.lock());
  EXPECT_EQ(stop_events(*rig_->events), kStages);
  EXPECT_EQ(heard.load(), 1);
  // The policy's stop either stopped the recording (and the user's found it stopped) or
  // found it stopped.
  const auto policy_stopped = logged("WARN", "Recording capture ended after an audio error; stopping the recording");
  EXPECT_EQ(policy_stopped + logged("INFO", "The recording whose capture ended is no longer active; nothing to stop"),
            1u);
  EXPECT_EQ(logged("INFO", "Recording is already stopped"), policy_stopped);
  EXPECT_EQ(testing::read_json_file(folder / "metadata.json")["status"], "completed");
}

// The recordings folder's disk is full and stays full: the recording goes on holding its
// audio (the user told once, with how long), ends by itself when the audio waiting for
// the disk reaches its bound, and the stop says what it could not save: its last stage
// is no success, and `recording-stopped` names the checkpoint kept and the seconds never
// written; the folder stays as the recovery expects it.
TEST_F(RecordingStop, AFullDiskEndsTheRecordingAtItsBoundAndTheStopSaysWhatIsKept) {
  run_tasks_on_own_runtime();
  testing::DiskStandIn disk([](int call) { return call >= 2; });
  auto& saving = rig_->platform.manager_options.saver_options;
  saving.samples_per_checkpoint = 24'000;  // 0.5 s
  saving.max_unsaved_samples = 72'000;     // 1.5 s
  saving.finder = testing::real_ffmpeg_finder();
  saving.write_file = disk.writer();
  start_post_call("Full disk");
  const auto folder = rig_->meeting_folder();
  ASSERT_EQ(rig_->host->streams().size(), 1u);
  testing::deliver_tone(*rig_->host->streams()[0], 3.0);

  ASSERT_EQ(rig_->events->wait_for("recording-stop-complete", 1, velmora::testing::scaled(60s)).size(), 1u);
  EXPECT_FALSE(IS_RECORDING.load());
  auto errors = rig_->events->events_named("recording-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].payload["error"], "save_failed");
  EXPECT_EQ(errors[0].payload["userMessage"],
            "Recording audio could not be saved to disk. Check that you have enough free disk space.");
  EXPECT_EQ(errors[0].payload["description"],
            "The recording goes on and keeps its audio in memory for up to 1 second more; it is saved as soon as "
            "there is free space in the recordings folder (" + rig_->recordings().string() + ").");
  EXPECT_EQ(errors[1].payload, Json("Recording audio could not be saved to disk. Check that you have enough free disk space."));
  EXPECT_TRUE(rig_->events->events_named("recording-save-resumed").empty());

  EXPECT_EQ(rig_->events->events_named("recording-shutdown-progress").back().payload["message"],
            "Recording stopped, but its audio could not be saved");
  auto failure = stopped_payload()["save_failure"];
  ASSERT_TRUE(failure.is_object()) << stopped_payload();
  EXPECT_EQ(failure["checkpoints_folder"], (folder / ".checkpoints").string());
  EXPECT_EQ(failure["error"], "Failed to finalize audio: Failed to write " +
                                  (folder / ".checkpoints" / "audio_chunk_001.mp4").string() +
                                  ": No space left on device");
  ASSERT_EQ(failure["kept_checkpoints"].size(), 1u);
  EXPECT_EQ(failure["kept_checkpoints"][0]["file"], "audio_chunk_000.mp4");
  EXPECT_NEAR(failure["kept_checkpoints"][0]["seconds"].get<double>(), 0.5, 0.07);
  EXPECT_EQ(failure["kept_seconds"], failure["kept_checkpoints"][0]["seconds"]);
  EXPECT_GT(failure["unwritten_seconds"].get<double>(), 1.4);
  EXPECT_EQ(testing::read_json_file(folder / "metadata.json")["status"], "recording");
  EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
  EXPECT_TRUE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"));
}

// The program's exit while the stop's finalisation joins the checkpoints (a slow disk, a
// long recording): the last checkpoint is written already, so the exit has nothing to
// wait for and does not give up; the join goes on and completes the folder.
TEST_F(RecordingStop, AQuitDuringTheJoinDoesNotWaitForIt) {
  const fs::path joiner = rig_->dir.path() / "slow-ffmpeg";
  const fs::path started = rig_->dir.path() / "join-started";
  const fs::path go_on = rig_->dir.path() / "join-may-go-on";
  velmora::testing::write_file(joiner, "#!/bin/sh\n: > '" + started.string() + "'\nwhile [ ! -e '" + go_on.string() +
                                           "' ]; do sleep 0.02; done\nexec '" + testing::real_ffmpeg().string() +
                                           "' \"$@\"\n");
  fs::permissions(joiner, fs::perms::owner_all);
  rig_->platform.manager_options.saver_options.finder = ffmpeg::fixed_finder(joiner);
  start_post_call("Slow join");
  const auto folder = rig_->meeting_folder();
  testing::deliver_tone(*rig_->host->streams()[0], 1.0);
  auto stop = std::async(std::launch::async, [&] { return stop_recording(*rig_->app, "", quick_limits()); });
  struct LetGo {
    fs::path file;
    ~LetGo() { velmora::testing::write_file(file, ""); }
  } let_go{go_on};
  ASSERT_TRUE(velmora::testing::eventually([&] { return fs::exists(started); }, velmora::testing::scaled(30s)));

  checkpoint_recording_at_exit(1s);
  log::flush();
  EXPECT_EQ(logs_.count("WARN", "app_lib::audio::recording_saver", "Gave up"), 0u);
  EXPECT_EQ(logs_.count("INFO", "app_lib::audio::recording_saver", "Recording being stopped at exit"), 1u);

  velmora::testing::write_file(go_on, "");
  ASSERT_TRUE(stop.get().has_value());
  EXPECT_EQ(testing::read_json_file(folder / "metadata.json")["status"], "completed");
  EXPECT_NEAR(testing::probe_duration(folder / "audio.mp4").value_or(0.0), 1.0, 0.1);
}

}  // namespace
}  // namespace velmora::audio
