// The start sequences and the start commands on the in-memory capture layer: what a
// start leaves behind (process-wide values, meeting folder, events, tray, notification)
// when it succeeds and at each way it fails.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "audio/batch/batch_transcription.h"
#include "audio/batch/model_release.h"
#include "audio/log_capture.h"
#include "audio/recording/recording_commands.h"
#include "audio/recording/recording_control_rig.h"
#include "audio/saving/meeting_folder.h"
#include "audio/transcription/transcript_events.h"
#include "parakeet_engine/catalogue/download_commands.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/standin_support.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
namespace pe = parakeet_engine;
using core::Json;
using Name = std::optional<std::string>;
using namespace std::chrono_literals;
// Log target of the start sequences. Lines that start_recording writes itself are looked up under
// "app_lib" instead.
constexpr const char* kRecordingStartTestTarget = "app_lib::audio::recording_commands";

// Fixture for starts that leave their result in process-wide values. Because those outlive a
// single start, a test that starts twice has to call values_.reset() in between, or the second
// start is refused as already in progress.
class RecordingStart : public ::testing::Test {
 protected:
  // values_ works with the event sink of the rig in use. A test that builds its own rig has to
  // point it there again.
  void SetUp() override { values_.events = rig_.events; }

  // What the process-wide values say: recording or not.
  void expect_recording(bool recording) {
    // The flag and the manager must agree. The in-progress mark must be down after a success and
    // after a failure alike, because it is what turns away a second start while the first is still
    // opening devices.
    EXPECT_EQ(IS_RECORDING.load(), recording);
    EXPECT_EQ(static_cast<bool>(*RECORDING_MANAGER.lock()), recording);
    EXPECT_FALSE(RECORDING_START_IN_PROGRESS.load());
  }
  std::vector<core::RecordingEventSink::Event> events(const char* name) { return rig_.events->events_named(name); }
  std::size_t logged(const char* level, const char* target, const std::string& text) {
    // Flushed first, so that lines written just before the call are counted too.
    log::flush();
    return logs_.count(level, target, text);
  }

  // Members are destroyed in reverse order: values_ stops a running recording while the rig is
  // still there, and the log capture goes last.
  velmora::testing::LogCapture logs_;
  pe::testing::ProcessSlots engine_slots_;
  testing::RecordingRig rig_;
  testing::RecordingValues values_;  // destroyed first: stops what a test left running
};

TEST_F(RecordingStart, PostCallWithAutoSaveOffStillSavesTheAudio) {
  rig_.add_default_devices();
  // The second argument is auto_save. Post-call processing works from the saved audio, so this
  // start has to override the false, which the checkpoints folder and the warning below confirm.
  rig_.store_mode("post_call", false);

  auto started = start_recording_with_named_devices(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt,
                                                    "Standup");
  ASSERT_TRUE(started.has_value()) << started.error();

  expect_recording(true);
  // The live flag, the transcription task and the transcript listener belong to live mode. A
  // post-call start leaves them unset; LiveStartOnTheStandInModel checks the opposite.
  EXPECT_FALSE(*transcription::lock_live_processing_flag());
  EXPECT_FALSE(transcription::lock_transcription_task()->has_value());
  EXPECT_FALSE(lock_transcript_listener_id()->has_value());
  EXPECT_EQ(rig_.host->build_attempts(), std::vector<std::string>{"mic"});  // no system name: not captured
  EXPECT_EQ(rig_.tray->requests(), 1u);
  const auto folder = rig_.meeting_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::is_directory(folder / kCheckpointsDirName));
  auto metadata = testing::read_json_file(folder / "metadata.json");
  EXPECT_EQ(metadata["meeting_name"], "Standup");
  EXPECT_EQ(metadata["status"], "recording");
  auto announced = events("recording-started");
  ASSERT_EQ(announced.size(), 1u);
  // The event names "Default System Audio" although no system device was asked for or opened: the
  // list is built from labels, not from the open streams. The raw string needs its J delimiter
  // because the text itself contains a parenthesis followed by a quote.
  EXPECT_EQ(announced[0].payload.dump(),
            R"J({"devices":["Microphone (input)","Default System Audio"],"message":"Recording started with custom devices","processing_mode":"post_call","workers":0})J");
  EXPECT_EQ(logged("WARN", kRecordingStartTestTarget,
                   "Post-call processing requires saved audio; overriding auto_save=false for this recording"),
            1u);

  // Errors of the running recording reach the windows as bare texts.
  (*RECORDING_MANAGER.lock())->state()->report_error(AudioErrorKind::BufferOverflow);
  // Here the payload is a plain string. The low-space warning uses the same event name but carries
  // an object with a userMessage.
  auto errors = events("recording-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, Json("Audio buffer overflow"));

  // A second start of either kind is refused and changes nothing.
  EXPECT_EQ(start_recording_with_default_devices(*rig_.app, rig_.platform, std::nullopt).error(),
            "Recording already in progress");
  // With the recording published, start_recording refuses without its usual prefix. In
  // OverlappingStartsLeaveOneRecording, where IS_RECORDING is still false, the same refusal
  // carries "Failed to start recording: ".
  EXPECT_EQ(start_recording(*rig_.app, rig_.platform, std::nullopt, std::nullopt, std::nullopt).error(),
            "Recording already in progress");
  EXPECT_EQ(start_recording_from_command(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt, std::nullopt)
                .error(),
            "Recording already in progress");
  EXPECT_EQ(events("recording-started").size(), 1u);
  EXPECT_EQ(rig_.host->build_attempts().size(), 1u);
}

TEST_F(RecordingStart, LiveModelNotReadyStopsTheStartBeforeAnythingOpens) {
  rig_.add_default_devices();
  rig_.store_mode("live_beta", true);
  pe::set_up_configured_models_dir(rig_.app->paths.data_dir);  // an empty models folder
  const std::string cause = "No Parakeet models are available. Please download a model to enable fast transcription.";
  // The payload holds the technical cause for the program and a separate text for the user, while
  // the caller gets only the cause.
  const std::string shown =
      R"({"actionable":true,"error":")" + cause +
      R"(","userMessage":"Recording cannot start: live transcription model is still downloading. Switch Recording Processing to post-call or wait for the download to complete."})";

  auto named = start_recording_with_named_devices(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt,
                                                  std::nullopt);
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error(), cause);
  // The default start validates before it looks for devices.
  rig_.host->set_default(platform::DataFlow::Capture, std::nullopt);
  // With no default microphone left, a start that looked for devices first would answer "No
  // default input device found". Getting the model's cause instead proves the order. It also shows
  // that the first failure took back its in-progress mark.
  auto by_default = start_recording_from_command(*rig_.app, rig_.platform, std::nullopt, std::nullopt, "Standup");
  ASSERT_FALSE(by_default.has_value());
  EXPECT_EQ(by_default.error(), cause);

  auto sent = events("transcription-error");
  // One event for each of the two failed starts, both with the same payload.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload.dump(), shown);
  EXPECT_EQ(sent[1].payload.dump(), shown);
  EXPECT_EQ(logged("ERROR", kRecordingStartTestTarget, "Model validation failed: " + cause), 2u);
  expect_recording(false);
  // Validation comes before the streams and the meeting folder, so a refused live start leaves
  // nothing to clean up.
  EXPECT_TRUE(rig_.host->build_attempts().empty());
  EXPECT_TRUE(testing::meeting_folders(rig_.recordings()).empty());
  EXPECT_TRUE(events("recording-started").empty());
  EXPECT_TRUE(rig_.notifier->started().empty());
  EXPECT_EQ(rig_.tray->requests(), 0u);
}

TEST_F(RecordingStart, FailedManagerStartsAndTheirPrefixes) {
  auto speakers = testing::fake_speakers();
  // The speakers are known to the host but fail when their stream is built, which is a different
  // case from a device that is not found.
  speakers.build_error = "sink suspended";
  rig_.host->add(speakers);
  rig_.host->add(testing::fake_microphone());

  // No names: nothing is captured, and nothing consults the preferences or defaults.
  auto bare = start_recording(*rig_.app, rig_.platform, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(bare.has_value());
  // The prefix appears twice because the manager's error already begins with it and
  // start_recording adds its own. start_recording_from_command passes the manager's error on as it
  // is, as the next case shows.
  EXPECT_EQ(bare.error(), "Failed to start recording: Failed to start recording: No audio streams could be created");
  EXPECT_TRUE(rig_.host->build_attempts().empty());
  // Only a system device, which cannot be opened.
  auto system_only = start_recording_from_command(*rig_.app, rig_.platform, std::nullopt, "Speakers (output)", "x");
  ASSERT_FALSE(system_only.has_value());
  EXPECT_EQ(system_only.error(), "Failed to start recording: No audio streams could be created");
  // A build attempt is recorded even when it fails, so this tells "tried and failed" from "never
  // tried" in the case before.
  EXPECT_EQ(rig_.host->build_attempts(), std::vector<std::string>{"spk"});
  // An empty name is a name, and a bad one.
  auto empty = start_recording(*rig_.app, rig_.platform, "", std::nullopt, std::nullopt);
  // No value means that the device is not captured, while an empty string is parsed as a device
  // name and refused.
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Failed to start recording: Invalid microphone device '': Device name cannot be empty");
  auto untyped = start_recording_from_command(*rig_.app, rig_.platform, "Microphone (input)", "Speakers", std::nullopt);
  // A device name has to end in its type, as in "Speakers (output)". The valid microphone does not
  // help: one bad name fails the whole start.
  EXPECT_EQ(untyped.error(),
            "Invalid system device 'Speakers': Device type (input/output) not specified in the name");

  expect_recording(false);
  // The bare start and the system-only start both ended in this error, but only start_recording
  // logs it under this target, so the count is 1 and not 2.
  EXPECT_EQ(logged("ERROR", "app_lib",
                   "Failed to start audio recording: Failed to start recording: No audio streams could be created"),
            1u);
  EXPECT_TRUE(events("recording-started").empty());
  EXPECT_TRUE(rig_.notifier->started().empty());
  EXPECT_EQ(rig_.tray->requests(), 0u);
}

TEST_F(RecordingStart, DefaultStartChoosesItsDevices) {
  // One row: the stored preferences, the defaults the host offers, and the expected outcome. The
  // strings in opened are device ids in the order in which the streams are tried.
  struct Case {
    const char* what;
    Name preferred_mic, preferred_system;
    bool default_mic, default_speakers;
    std::string error;                     // "" for success
    std::vector<std::string> opened;       // stream build attempts
    const char* level = "INFO";
    std::string log;                       // a line of the device choice
  };
  // A microphone is required and a system device is optional. Without a microphone the start fails
  // before a stream is tried; without speakers it warns and records the microphone alone. "USB
  // Mic" fails for its missing type suffix, and the choice then falls back to the default, so with
  // a default microphone the row opens "mic" and "spk".
  const Case cases[] = {
      {"both defaults", std::nullopt, std::nullopt, true, true, "", {"mic", "spk"}, "INFO",
       "✅ Using default system audio: 'Speakers'"},
      {"no default system device", std::nullopt, std::nullopt, true, false, "", {"mic"}, "WARN",
       "⚠️ No default system audio available: No default output device found"},
      {"no default microphone", std::nullopt, std::nullopt, false, true,
       "No microphone device available: No default input device found", {}, "ERROR",
       "❌ No default microphone available"},
      {"a preferred microphone without suffix", "USB Mic", std::nullopt, true, true, "", {"mic", "spk"}, "WARN",
       "⚠️ Preferred microphone 'USB Mic' not available: Device type (input/output) not specified in the name"},
      {"no microphone at all", "USB Mic", std::nullopt, false, true,
       "No microphone device available. Preferred device 'USB Mic' not found, and default microphone unavailable: No "
       "default input device found",
       {}, "ERROR", "❌ No microphone available (preferred and default both failed)"},
      {"preferred devices need no defaults", "Microphone (input)", "Speakers (output)", false, false, "",
       {"mic", "spk"}, "INFO", "✅ Using preferred system audio: 'Speakers'"},
      {"a bad preferred system device and no default", std::nullopt, "Speakers", true, false, "", {"mic"}, "WARN",
       "⚠️ No system audio available (preferred and default both failed): No default output device found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    // A rig of its own for each row, so that events, tray requests and build attempts count from
    // zero. The log capture is shared and is therefore cleared above.
    testing::RecordingRig rig;
    values_.events = rig.events;
    rig.host->add(testing::fake_microphone());
    rig.host->add(testing::fake_speakers());
    // Both devices exist in each row; what varies is whether the host names them as defaults. That
    // lets a preferred device be found with no default set.
    if (c.default_mic) rig.host->set_default(platform::DataFlow::Capture, "mic");
    if (c.default_speakers) rig.host->set_default(platform::DataFlow::Render, "spk");
    // A preference that is not set is stored as JSON null, not left out.
    rig.store_preferences(Json{{"save_folder", "/unused"},
                               {"auto_save", true},
                               {"file_format", "mp4"},
                               {"preferred_mic_device", c.preferred_mic ? Json(*c.preferred_mic) : Json()},
                               {"preferred_system_device", c.preferred_system ? Json(*c.preferred_system) : Json()}});

    // With neither device named, the command takes the default start. A single name is enough to
    // take the named one, as the system-only case above shows.
    auto started = start_recording_from_command(*rig.app, rig.platform, std::nullopt, std::nullopt, "Weekly");

    if (c.error.empty()) {
      ASSERT_TRUE(started.has_value()) << started.error();
      auto announced = rig.events->events_named("recording-started");
      ASSERT_EQ(announced.size(), 1u);
      // The labels are fixed: they read the same for preferred devices and when no system device
      // was opened. What was really opened is checked through build_attempts.
      EXPECT_EQ(announced[0].payload.dump(),
                R"({"devices":["Default Microphone","Default System Audio"],"message":"Recording started successfully","processing_mode":"post_call","workers":0})");
      EXPECT_EQ(rig.tray->requests(), 1u);
      EXPECT_EQ(rig.notifier->started(), std::vector<Name>{"Weekly"});
    } else {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error(), c.error);
      EXPECT_TRUE(rig.notifier->started().empty());
    }
    EXPECT_EQ(rig.host->build_attempts(), c.opened);
    // The default start has no free-space guard.
    EXPECT_TRUE(rig.volumes->asked().empty());
    EXPECT_EQ(logged(c.level, kRecordingStartTestTarget, c.log), 1u) << c.log;
    // Stops this row's recording while its rig still exists. The rig goes at the end of the loop
    // body but values_ lives on, and a recording left running would make the next row's start
    // fail.
    values_.reset();
  }
}

TEST_F(RecordingStart, FreeSpaceGuardOfTheNamedStartOnly) {
  rig_.add_default_devices();
  const auto root = fs::canonical(rig_.dir.path());
  // 1 << 30 bytes are 1024 MB: above the 500 MB a start requires, yet low enough for a warning.
  // The root volume has plenty, so measuring it by mistake would give no warning.
  rig_.volumes->set({{"/", 50ull << 30}, {root, 1ull << 30}});

  // The warning goes out before a later step fails.
  auto bad_name = start_recording(*rig_.app, rig_.platform, "Microphone", std::nullopt, std::nullopt);
  // The device name lacks its type and is refused, yet the warning was sent. The guard therefore
  // runs before the names are parsed.
  EXPECT_EQ(bad_name.error(),
            "Failed to start recording: Invalid microphone device 'Microphone': Device type (input/output) not "
            "specified in the name");
  auto warnings = events("recording-error");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].payload["userMessage"], "Low disk space: only 1024 MB free. Long recordings may fail to save.");

  // Too little space: refused, nothing sent or opened.
  rig_.volumes->set({{"/", 50ull << 30}, {root, 100ull << 20}});
  // 100 << 20 bytes are 100 MB, below the required 500.
  auto refused = start_recording_from_command(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt, std::nullopt);
  EXPECT_EQ(refused.error(), "Not enough free disk space to start recording (100 MB available, 500 MB required).");
  // Still the one warning of the first start: a refusal for lack of space goes back as the error
  // and sends no event.
  EXPECT_EQ(events("recording-error").size(), 1u);
  EXPECT_TRUE(rig_.host->build_attempts().empty());
  expect_recording(false);

  // The default start never measures.
  ASSERT_TRUE(start_recording_with_default_devices(*rig_.app, rig_.platform, std::nullopt).has_value());
  EXPECT_EQ(events("recording-error").size(), 1u);
  // One measurement for each of the two named starts, none for the default start.
  EXPECT_EQ(rig_.volumes->asked().size(), 2u);
}

TEST_F(RecordingStart, NotificationGetsTheCallersName) {
  rig_.add_default_devices();
  ASSERT_TRUE(start_recording_from_command(*rig_.app, rig_.platform, std::nullopt, std::nullopt, std::nullopt));
  // Without a name the meeting gets a generated one with date and time, but that goes only into
  // the metadata; the notifier is still handed the missing name, as the list below shows.
  auto generated = testing::read_json_file(rig_.meeting_folder() / "metadata.json")["meeting_name"].get<std::string>();
  EXPECT_TRUE(std::regex_match(generated, std::regex(R"(Meeting \d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << generated;
  values_.reset();

  // A notification that fails is logged and does not fail the start.
  rig_.notifier->fail_with("no notification service");
  ASSERT_TRUE(start_recording(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt, ""));
  values_.reset();
  rig_.notifier->fail_with(std::nullopt);
  ASSERT_TRUE(start_recording(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt, "Retro"));

  // The failed call is in the list as well, since the notifier notes the name even when it reports
  // an error.
  EXPECT_EQ(rig_.notifier->started(), (std::vector<Name>{std::nullopt, "", "Retro"}));
  EXPECT_EQ(logged("ERROR", "app_lib", "Failed to show recording started notification: no notification service"), 1u);
  // Two notifications succeeded, but the count is 1: the start through
  // start_recording_from_command does not write this line under this target, so it comes from
  // "Retro" alone.
  EXPECT_EQ(logged("INFO", "app_lib", "Successfully showed recording started notification"), 1u);
  // `start_recording` asks for a refresh of its own besides the start's.
  EXPECT_EQ(rig_.tray->requests(), 5u);
  // An empty meeting name is a name.
  EXPECT_EQ(testing::meeting_folders(rig_.recordings()).size(), 3u);
}

TEST_F(RecordingStart, FailedAnnouncementLeavesTheRecordingRunning) {
  rig_.add_default_devices();
  // The announcement comes after the streams are open and the recording is published. When sending
  // it fails, the caller gets an error but the recording is not undone. The tray refresh and the
  // notification come later and are skipped.
  rig_.events->fail_next("recording-started", "window is gone");
  auto named = start_recording(*rig_.app, rig_.platform, "Microphone (input)", "Speakers (output)", "A");
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error(), "Failed to start recording: window is gone");
  expect_recording(true);
  EXPECT_EQ(rig_.tray->requests(), 0u);
  EXPECT_TRUE(rig_.notifier->started().empty());
  EXPECT_EQ(rig_.host->build_attempts(), (std::vector<std::string>{"mic", "spk"}));

  // The recording behind the error is still running and would block the next start.
  values_.reset();
  rig_.events->fail_next("recording-started", "window is gone");
  // The default start behaves the same, only without the prefix that start_recording adds.
  EXPECT_EQ(start_recording_from_command(*rig_.app, rig_.platform, std::nullopt, std::nullopt, std::nullopt).error(),
            "window is gone");
  expect_recording(true);
}

TEST_F(RecordingStart, OverlappingStartsLeaveOneRecording) {
  rig_.add_default_devices();
  // The gate wraps the rig's host and holds the start while it opens its audio, which keeps the
  // short window between claiming the start and publishing it open. It must be in place before the
  // thread begins.
  auto gate = std::make_shared<testing::GatedAudioHost>(rig_.host);
  rig_.platform.audio_host = gate;

  // Written by the starter thread and read only after join(), which orders the two accesses.
  std::expected<void, std::string> first;
  std::thread starter([&] {
    first = start_recording_with_named_devices(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt, "One");
  });
  ASSERT_TRUE(gate->wait_until_waiting());
  // In this window only the in-progress mark stands for the first start, so the mark and not
  // IS_RECORDING has to turn the others away.
  EXPECT_TRUE(RECORDING_START_IN_PROGRESS.load());
  EXPECT_FALSE(IS_RECORDING.load());

  EXPECT_EQ(start_recording(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt, "Two").error(),
            "Failed to start recording: Recording already in progress");
  EXPECT_EQ(start_recording_from_command(*rig_.app, rig_.platform, std::nullopt, std::nullopt, "Three").error(),
            "Recording already in progress");
  // The gate must open before the join, or the starter would stay blocked and the join would not
  // return.
  gate->open();
  starter.join();

  ASSERT_TRUE(first.has_value()) << first.error();
  expect_recording(true);
  // The refused starts left neither an event nor a meeting folder behind.
  EXPECT_EQ(events("recording-started").size(), 1u);
  EXPECT_EQ(testing::meeting_folders(rig_.recordings()).size(), 1u);
}

TEST_F(RecordingStart, LiveStartOnTheStandInModel) {
  pe::testing::use_standin_manifest();
  // Puts the manifest back on leaving the test, also when an ASSERT returns early. As a local it
  // runs before the fixture's members are destroyed.
  struct RestoreManifest {
    ~RestoreManifest() { pe::testing::restore_builtin_manifest(); }
  } restore;
  pe::set_up_configured_models_dir(rig_.app->paths.data_dir);
  // The model has to be in place before the start, because a live start validates it first and
  // stops if none is available.
  pe::testing::install_good_model(rig_.app->paths.data_dir / "models" / "parakeet" / pe::testing::kV3);
  rig_.add_default_devices();
  rig_.store_mode("live_beta", false);

  auto started = start_recording(*rig_.app, rig_.platform, "Microphone (input)", "Speakers (output)", "Live");
  ASSERT_TRUE(started.has_value()) << started.error();

  expect_recording(true);
  // A live start fills the slots that a post-call start leaves empty, and the event reports one
  // worker instead of none.
  EXPECT_TRUE(*transcription::lock_live_processing_flag());
  EXPECT_TRUE(transcription::lock_transcription_task()->has_value());
  EXPECT_TRUE(lock_transcript_listener_id()->has_value());
  auto announced = events("recording-started");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].payload.dump(),
            R"J({"devices":["Microphone (input)","Speakers (output)"],"message":"Recording started with custom devices","processing_mode":"live_beta","workers":1})J");
  const auto folder = rig_.meeting_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder / kCheckpointsDirName));  // live mode follows auto_save = false

  // A transcript update from the worker reaches transcripts.json through the listener.
  transcription::TranscriptUpdate update;
  update.text = "hello world";
  update.timestamp = "10:00:01";
  // The sequence number becomes the segment's id in the file: 7 turns into "seg_7".
  update.sequence_id = 7;
  update.audio_start_time = 1.0;
  update.audio_end_time = 2.5;
  update.duration = 1.5;
  // The test sends the update itself, so the check covers the way from the event to the file and
  // does not depend on recognised speech.
  ASSERT_TRUE(rig_.app->events->emit(transcription::kTranscriptUpdateEvent, transcription::to_json(update)));
  Json written;
  // The file may be written after emit returns, so it is polled for up to 500 × 10 ms, about 5
  // seconds. Content that is not yet an object, or does not yet count one segment, is passed over.
  for (int i = 0; i < 500 && written.is_null(); ++i) {
    auto file = testing::read_json_file(folder / "transcripts.json");
    if (file.is_object() && file["total_segments"] == 1) written = file;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(written.is_null());
  EXPECT_EQ(written["segments"][0]["id"], "seg_7");
  EXPECT_EQ(written["segments"][0]["text"], "hello world");
}

// A live recording on the stand-in models: the good v3 model, which the start chooses,
// and the v2 model (whose encoder does not load) beside it; the manifest put back at the end.
class LiveRecordingStart : public RecordingStart {
 protected:
  void SetUp() override {
    // The base set-up has to be called by hand, since this override replaces it and values_ would
    // otherwise have no event sink.
    RecordingStart::SetUp();
    pe::testing::use_standin_manifest();
    pe::set_up_configured_models_dir(rig_.app->paths.data_dir);
    pe::testing::install_good_model(models() / pe::testing::kV3);
    pe::testing::install_broken_encoder_model(models() / pe::testing::kV2);
    rig_.add_default_devices();
    rig_.store_mode("live_beta", false);
  }
  void TearDown() override { pe::testing::restore_builtin_manifest(); }
  fs::path models() const { return rig_.app->paths.data_dir / "models" / "parakeet"; }
  // Names whoever holds the engine, or nothing when it is free. The engine is dereferenced
  // unchecked, so the models folder must have been set up first, as SetUp does.
  std::optional<std::string> users() { return pe::parakeet_engine_users(*pe::current_parakeet_engine()); }
};

// Something another user of the engine does while a live start is held at the gate. The name
// becomes part of the test's name, so it may contain only letters, digits and underscores.
struct Meanwhile {
  const char* name;
  std::function<void(core::AppHandle&)> act;
};
// GoogleTest finds this by overload and prints the name; without it a failing case would show the
// raw bytes of the struct.
void PrintTo(const Meanwhile& m, std::ostream* os) { *os << m.name; }

class LiveStartMeanwhile : public LiveRecordingStart, public ::testing::WithParamInterface<Meanwhile> {};

// The start holds the speech engine from its validation of the model on, and hands the
// hold to the live task: what another user of the engine does while the start opens the
// audio (after the validation, before anything is published) leaves the recording its
// model, and the live transcription sets up without an error.
TEST_P(LiveStartMeanwhile, TheModelStaysLoadedForTheRecording) {
  auto gate = std::make_shared<testing::GatedAudioHost>(rig_.host);
  rig_.platform.audio_host = gate;
  std::expected<void, std::string> started;
  std::thread starter([&] {
    started = start_recording_with_named_devices(*rig_.app, rig_.platform, "Microphone (input)", std::nullopt, "Live");
  });
  ASSERT_TRUE(gate->wait_until_waiting());
  EXPECT_FALSE(IS_RECORDING.load());
  // Runs on the test's thread while the starter is blocked, so the action falls between validation
  // and publication on each run, without relying on timing.
  GetParam().act(*rig_.app);
  gate->open();
  starter.join();
  ASSERT_TRUE(started.has_value()) << started.error();

  // Checked in memory and on disk: the first would catch an unload or a switch of models, the
  // second a deletion.
  EXPECT_EQ(pe::current_parakeet_engine()->loaded_model_id.get(), std::optional<std::string>(pe::testing::kV3));
  EXPECT_TRUE(fs::exists(models() / pe::testing::kV3 / "encoder-model.int8.onnx"));
  // The same text appears in the refusals the table expects, so the other users are told who holds
  // the model.
  EXPECT_EQ(users(), std::optional<std::string>("the live transcription of the recording"));
  values_.reset();  // the recording's capture stopped, its live task ended
  // Checked only after the reset, because the live task could still report a set-up error until it
  // has ended.
  EXPECT_TRUE(events("transcription-error").empty());
  EXPECT_EQ(users(), std::nullopt);
}

// The three actions meet the hold differently: the release after an import has no result and
// simply leaves the model loaded, while loading another model and deleting this one are refused
// with a message naming the holder.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveStartMeanwhile,
    ::testing::Values(
        Meanwhile{"an_import_ends", [](core::AppHandle&) { unload_model_after_batch(); }},
        Meanwhile{"a_batch_job_loads_another_model",
                  [](core::AppHandle& app) {
                    // The v2 model asked for here has an encoder that does not load. The error
                    // speaks of the model in use instead, so the refusal comes before any attempt
                    // to load.
                    auto other = engine_with_batch_model(BatchRoad::Import, parakeet_engine_source(),
                                                         pe::testing::kV2, app);
                    // An ASSERT inside this lambda leaves only the lambda. The test goes on to
                    // open the gate and join the starter, so a failure here does not leave the
                    // thread blocked.
                    ASSERT_FALSE(other.has_value());
                    EXPECT_EQ(other.error(),
                              "Failed to load model 'parakeet-tdt-0.6b-v2-int8': Parakeet model "
                              "'parakeet-tdt-0.6b-v3-int8' is in use by the live transcription of the recording; "
                              "wait until it has finished or choose that model");
                  }},
        Meanwhile{"the_model_is_deleted",
                  [](core::AppHandle&) {
                    // Asks to delete the very model the start has validated, and expects a refusal
                    // instead of a removal under a running recording.
                    auto deleted = pe::parakeet_delete_corrupted_model(pe::testing::kV3);
                    ASSERT_FALSE(deleted.has_value());
                    EXPECT_EQ(deleted.error(),
                              "Failed to delete Parakeet model: Parakeet model 'parakeet-tdt-0.6b-v3-int8' is in use "
                              "by the live transcription of the recording; delete it once that has finished");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A live start that fails once the model is validated lets go of the engine: the model
// stays loaded (the validation loaded it) and nobody holds it.
TEST_F(LiveRecordingStart, AFailedLiveStartLetsGoOfTheEngine) {
  // A second microphone beside the default ones of SetUp. Its stream cannot be built, and the
  // start does not fall back to the working default when a device was named.
  auto microphone = testing::fake_microphone("Broken", "broken");
  microphone.build_error = "source suspended";
  rig_.host->add(microphone);
  auto started = start_recording_with_named_devices(*rig_.app, rig_.platform, "Broken (input)", std::nullopt, "Live");
  ASSERT_FALSE(started.has_value());
  // The microphone's own error comes through. A system device that fails to open ends in "No audio
  // streams could be created" instead, as the test of the manager's errors shows.
  EXPECT_EQ(started.error(), "Failed to start recording: source suspended");
  expect_recording(false);
  EXPECT_EQ(pe::current_parakeet_engine()->loaded_model_id.get(), std::optional<std::string>(pe::testing::kV3));
  // The hold taken at validation must end with the failed start, or later batch jobs and deletions
  // would be refused for a recording that does not exist.
  EXPECT_EQ(users(), std::nullopt);
  // The same call left the model loaded in the table above, where the start held it. With no
  // holder it unloads the model.
  unload_model_after_batch();  // so an import that ends now frees it
  EXPECT_EQ(pe::current_parakeet_engine()->loaded_model_id.get(), std::nullopt);
}

}  // namespace
}  // namespace velmora::audio
