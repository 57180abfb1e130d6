// The recording-control commands through velmora-testhost, as the pages call them: a
// start on the virtual devices of the test services, the preferences round trip and the
// capture-backend commands.
#include <gtest/gtest.h>

#include <thread>

#include "audio/pulse_test_support.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

// One recording, left running until the host goes away, serves the whole test: first the answer
// and the event, then the metadata on disk, then the refusal of a second start. The event reader
// is opened before the start, so that `recording-started` cannot be sent while nobody listens.
TEST(RecordingCommandsOnTheBridge, StartRecordingOnTheVirtualDevices) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  testing::PulseTestHost pulse;
  auto& host = pulse.host;
  auto events = host.events("main");
  ASSERT_TRUE(events);

  EXPECT_EQ(host.invoke("main", "start_recording",
                        testing::virtual_devices_recording("Bridge check"))
                .dump(),
            R"({"ok":null})");
  auto started = events->next_named("recording-started", 30s);
  ASSERT_TRUE(started);
  // The raw string needs its own delimiter `J`, because `(input)"` contains the `)"` that would
  // end a plain one. `post_call` is the mode that PreferencesRoundTrip finds on a new host, and in
  // it the event reports zero workers.
  EXPECT_EQ(started->data.dump(),
            R"J({"devices":["Virtual_Microphone (input)","Virtual_Speakers (output)"],"message":"Recording started with custom devices","processing_mode":"post_call","workers":0})J");

  const auto recordings = host.data_dir() / "Music" / "Velmora Recordings";
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(recordings)) folders.push_back(entry.path());
  // Fatal because `folders[0]` is read next, and exactly one entry also means that this must be
  // the folder of the recording just started.
  ASSERT_EQ(folders.size(), 1u);
  auto metadata = core::parse_json(velmora::testing::read_file(folders[0] / "metadata.json"));
  ASSERT_TRUE(metadata.has_value());
  // This is the status of a recording under way; the full disk test sees `completed` after a stop
  // that saved the audio, and still `recording` after one that could not.
  EXPECT_EQ((*metadata)["status"], "recording");
  EXPECT_EQ((*metadata)["meeting_name"], "Bridge check");
  // The metadata holds the bare device names, without the `(input)` and `(output)` that the event
  // adds to them.
  EXPECT_EQ((*metadata)["devices"]["microphone"], "Virtual_Microphone");
  EXPECT_EQ((*metadata)["devices"]["system_audio"], "Virtual_Speakers");

  // Both ways of starting are refused while a recording runs, and with the same words. Neither
  // call passes arguments, and the answer is still the refusal and not a complaint about them.
  EXPECT_EQ(host.invoke("main", "start_recording").dump(), R"({"err":"Recording already in progress"})");
  EXPECT_EQ(host.invoke("main", "start_recording_with_devices").dump(), R"({"err":"Recording already in progress"})");
  EXPECT_TRUE(host.wait_for_output(R"(Attempting to show recording started notification for meeting: Some("Bridge check"))"));
}

// The host's stated free space (--available-space) is what the start's check measures:
// too little refuses the start before any device opens, little warns and records.
TEST(RecordingCommandsOnTheBridge, TheStartMeasuresTheFreeSpaceTheHostIsGiven) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  struct Case {
    // In bytes, while the messages speak of MB counted as 2^20 bytes: `100ull << 20` is told as
    // 100 MB and `1ull << 30` as 1024 MB. The second lies above the 500 MB required and is still
    // low enough for the warning.
    std::uint64_t available;
    const char* answer;
    const char* warning;  // the low-space `recording-error`, or nothing
  };
  const Case cases[] = {
      {100ull << 20,
       R"({"err":"Failed to start recording: Not enough free disk space to start recording (100 MB available, 500 MB required)."})",
       nullptr},
      {1ull << 30, R"({"ok":null})",
       R"({"actionable":true,"error":"low_disk_space","userMessage":"Low disk space: only 1024 MB free. Long recordings may fail to save."})"},
  };
  // The free space is an option fixed when a host is started, so each case runs a host of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    velmora::testing::TestHost::Options options;
    options.available_space = c.available;
    testing::PulseTestHost pulse(options);
    auto& host = pulse.host;
    auto events = host.events("main");
    ASSERT_TRUE(events);
    EXPECT_EQ(host.invoke("main", "start_recording", testing::virtual_devices_recording("Space")).dump(), c.answer);
    // No warning marks the refused case. The missing recordings folder shows that the refusal left
    // nothing on disk, and with no recording there is nothing to stop, so the rest is passed over.
    if (c.warning == nullptr) {
      EXPECT_FALSE(fs::exists(host.data_dir() / "Music" / "Velmora Recordings"));
      continue;
    }
    auto warned = events->next_named("recording-error", 30s);
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->data.dump(), c.warning);
    ASSERT_TRUE(events->next_named("recording-started", 30s));
    EXPECT_EQ(host.invoke("main", "stop_recording", {{"args", {{"save_path", (host.data_dir() / "s.json").string()}}}}),
              Json({{"ok", nullptr}}));
  }
}

// A stop sent on another connection while a start is opening the devices: the stop waits
// for the start and stops that recording; both answer success, `recording-stopped`
// follows, and nothing records afterwards.
TEST(RecordingCommandsOnTheBridge, StopDuringAStartStopsThatRecording) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  testing::PulseTestHost pulse;
  auto& host = pulse.host;
  auto events = host.events("main");
  ASSERT_TRUE(events);

  // The start is held while it opens its first stream, after it has taken its claim.
  ASSERT_EQ(host.invoke("main", "testhost_hold_stream_opens"), Json({{"ok", nullptr}}));
  // `started` and `stopped` are each written by one thread and read here only after that thread is
  // joined, so they need no lock. The two calls need threads because `invoke` returns only with
  // the answer, and the start gets none until the release.
  Json started;
  std::thread starter([&] {
    started = host.invoke("main", "start_recording", testing::virtual_devices_recording("Raced"));
  });
  // Waiting for the hold puts the stop after the start's claim. The result is not asserted yet: a
  // failed ASSERT returns from the test, and destroying a thread that is still joinable ends the
  // whole program. Hence `held` and `stop_waited` are kept and checked after both joins.
  auto held = events->next_named("testhost-held", 60s);
  const auto save_path = host.data_dir() / "saved" / "raced.json";
  Json stopped;
  std::thread stopper([&] {
    stopped = host.invoke("main", "stop_recording", {{"args", {{"save_path", save_path.string()}}}});
  });
  // The release must come after this line is seen. Released earlier, the start could finish before
  // the stop arrives, and the test would pass through an ordinary stop without the wait it is
  // about.
  const bool stop_waited =
      host.wait_for_output("A recording start is under way; waiting for it to finish before stopping", 60s);
  host.invoke("main", "testhost_release");
  starter.join();
  stopper.join();
  ASSERT_TRUE(held);
  EXPECT_TRUE(stop_waited);

  EXPECT_EQ(started.dump(), R"({"ok":null})");
  EXPECT_EQ(stopped.dump(), R"({"ok":null})");
  auto announced = events->next_named("recording-stopped", 60s);
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->data["meeting_name"], "Raced");
  EXPECT_EQ(host.invoke("main", "is_recording"), Json({{"ok", false}}));
}

// Only settings and folders are touched here, so a plain host will do and nothing is skipped when
// PulseAudio is absent.
TEST(RecordingCommandsOnTheBridge, PreferencesRoundTrip) {
  velmora::testing::TestHost host;
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  const auto recordings = (host.data_dir() / "Music" / "Velmora Recordings").string();

  EXPECT_EQ(call("get_default_recordings_folder_path"), Json({{"ok", recordings}}));
  // The folder is pasted into the expected JSON as it is, which holds only while its path has no
  // character that JSON escapes, such as a quote or a backslash.
  EXPECT_EQ(call("get_recording_preferences").dump(),
            R"({"ok":{"save_folder":")" + recordings +
                R"(","auto_save":true,"file_format":"mp4","processing_mode":"post_call","preferred_mic_device":null,"preferred_system_device":null}})");

  const auto folder = (host.data_dir() / "mine").string();
  // The mode is given in its object form, `{"live_beta": null}`, and reads back as the plain
  // string `live_beta`. `preferred_system_device` is left out and reads back as null.
  EXPECT_EQ(call("set_recording_preferences",
                 {{"preferences",
                   {{"processing_mode", {{"live_beta", nullptr}}},
                    {"save_folder", folder},
                    {"file_format", "wav"},
                    {"auto_save", false},
                    {"preferred_mic_device", "Virtual_Microphone (input)"}}}})
                .dump(),
            R"({"ok":null})");
  EXPECT_EQ(call("get_recording_preferences").dump(),
            R"({"ok":{"save_folder":")" + folder +
                R"J(","auto_save":false,"file_format":"wav","processing_mode":"live_beta","preferred_mic_device":"Virtual_Microphone (input)","preferred_system_device":null}})J");
  // The file is compared byte for byte: keys in alphabetical order, indented by two spaces, under
  // a `preferences` key and with no newline at the end. The command's answer has another order,
  // with `save_folder` first.
  EXPECT_EQ(velmora::testing::read_file(host.data_dir() / "recording_preferences.json"),
            "{\n  \"preferences\": {\n    \"auto_save\": false,\n    \"file_format\": \"wav\",\n"
            "    \"preferred_mic_device\": \"Virtual_Microphone (input)\",\n    \"preferred_system_device\": null,\n"
            "    \"processing_mode\": \"live_beta\",\n    \"save_folder\": \"" +
                folder + "\"\n  }\n}");
  // The test never creates this folder itself; it is there once the preferences naming it are set.
  EXPECT_TRUE(fs::is_directory(folder));

  // Refused arguments change nothing.
  EXPECT_EQ(call("set_recording_preferences").dump(),
            R"({"err":"invalid args `preferences` for command `set_recording_preferences`: command set_recording_preferences missing required key preferences"})");
  // Preferences given as an array are read by position, in the order of the answer above: `later`
  // is the fourth value and so is refused as `processing_mode`. The `/x` before it is valid as a
  // folder, so the next check would show a partly applied change.
  EXPECT_EQ(call("set_recording_preferences", {{"preferences", {"/x", true, "mp4", "later"}}}).dump(),
            R"({"err":"invalid args `preferences` for command `set_recording_preferences`: `processing_mode`: unknown variant \"later\", expected `post_call` or `live_beta`"})");
  EXPECT_EQ(call("get_recording_preferences")["ok"]["save_folder"], folder);

  // `fs::remove` takes away only an empty directory, which this one is as nothing was recorded.
  // Opening the folder must then create it again.
  fs::remove(folder);
  EXPECT_EQ(call("open_recordings_folder").dump(), R"({"ok":null})");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(call("testhost_opened_folders"), Json({{"ok", {folder}}}));
  EXPECT_EQ(call("select_recording_folder").dump(), R"({"ok":null})");
  EXPECT_TRUE(host.wait_for_output("Folder selection not yet implemented - using dialog plugin"));
}

TEST(RecordingCommandsOnTheBridge, CaptureBackends) {
  velmora::testing::TestHost host;
  struct Step {
    const char* cmd;
    Json args;
    const char* answer;
  };
  // The steps run in order on one host, so the backend set in one is what later ones see. Names
  // are matched exactly: the id `pulseaudio` is accepted, the display name `PulseAudio` is not,
  // and an empty name leaves two spaces in the message. The reads after the refusals show that the
  // choice stayed as it was.
  const Step steps[] = {
      {"get_audio_backend_info", Json::object(),
       R"({"ok":[{"id":"pulseaudio","name":"PulseAudio","description":"Default system audio capture"}]})"},
      {"get_available_audio_backends", Json::object(), R"({"ok":["pulseaudio"]})"},
      {"get_current_audio_backend", Json::object(), R"({"ok":"pulseaudio"})"},
      {"set_audio_backend", {{"backend", "pulseaudio"}}, R"({"ok":null})"},
      {"get_current_audio_backend", Json::object(), R"({"ok":"pulseaudio"})"},
      {"set_audio_backend", {{"backend", "PulseAudio"}}, R"({"err":"Backend PulseAudio not available on this platform"})"},
      {"set_audio_backend", {{"backend", "screencapturekit"}},
       R"({"err":"Backend screencapturekit not available on this platform"})"},
      {"set_audio_backend", {{"backend", ""}}, R"({"err":"Backend  not available on this platform"})"},
      {"get_current_audio_backend", Json::object(), R"({"ok":"pulseaudio"})"},
      {"set_audio_backend", Json::object(),
       R"({"err":"invalid args `backend` for command `set_audio_backend`: command set_audio_backend missing required key backend"})"},
      {"set_audio_backend", {{"backend", 7}},
       R"({"err":"invalid args `backend` for command `set_audio_backend`: invalid type: integer `7`, expected a string"})"},
      {"get_audio_backend_info", Json::object(),
       R"({"ok":[{"id":"pulseaudio","name":"PulseAudio","description":"Default system audio capture"}]})"},
  };
  // EXPECT lets the remaining steps run after a mismatch, and the command with its arguments tells
  // apart steps that share a command.
  for (const Step& s : steps) EXPECT_EQ(host.invoke("main", s.cmd, s.args).dump(), s.answer) << s.cmd << " " << s.args.dump();
}

}  // namespace
}  // namespace velmora::audio
