// A post-call recording from start to finished meeting folder through velmora-testhost,
// as the pages drive it: start on the virtual devices of the test services, pause,
// resume, the state queries, stop; the events over the event stream in their order.
#include <gtest/gtest.h>

#include <thread>

#include "audio/pulse_test_support.h"
#include "audio/saving/saver_test_support.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

// The events of a recording's life (a low-space warning of the start is not one of them).
bool recording_event(const velmora::testing::SseEvent& e) {
  // The prefix test: rfind with start position 0 can match only at the front of the name. So
  // "recording-shutdown-progress" passes, while an event of another family does not.
  return e.name.rfind("recording-", 0) == 0 && e.name != "recording-error";
}

TEST(RecordingRoadOnTheBridge, StartPauseResumeStop) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  testing::PulseTestHost pulse;
  auto& host = pulse.host;
  // The stream is opened before the first command, because the order check at the end expects
  // "recording-started" as its first entry.
  auto events = host.events("main");
  ASSERT_TRUE(events);
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };

  ASSERT_EQ(call("start_recording", testing::virtual_devices_recording("Road test"))
                .dump(),
            R"({"ok":null})");
  EXPECT_EQ(call("is_recording"), Json({{"ok", true}}));
  EXPECT_EQ(call("get_recording_meeting_name"), Json({{"ok", "Road test"}}));
  // Asked for while the recording runs, since an idle host answers null here. The value is
  // compared with the final event and leads to the saved files.
  const auto folder = call("get_meeting_folder_path")["ok"];
  ASSERT_TRUE(folder.is_string());
  std::this_thread::sleep_for(1500ms);

  EXPECT_EQ(call("pause_recording").dump(), R"({"ok":null})");
  // Pausing is not a toggle: a second pause is refused and the first one goes on. The same holds
  // for resume below.
  EXPECT_EQ(call("pause_recording").dump(), R"({"err":"Recording is already paused"})");
  EXPECT_EQ(call("is_recording_paused"), Json({{"ok", true}}));
  // This sleep is the pause that total_pause_duration is compared with below.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(call("resume_recording").dump(), R"({"ok":null})");
  EXPECT_EQ(call("resume_recording").dump(), R"({"err":"Recording is not paused!"})");
  std::this_thread::sleep_for(1500ms);

  auto state = call("get_recording_state")["ok"];
  EXPECT_EQ(state["is_recording"], true);
  EXPECT_EQ(state["is_active"], true);
  // After the resume no pause is open, so the current one is null and its length has moved into
  // the total.
  EXPECT_EQ(state["current_pause_duration"], nullptr);
  const double active = state["active_duration"].get<double>();
  EXPECT_NEAR(state["total_pause_duration"].get<double>(), 1.5, 0.5);
  // Running time is active time plus paused time. With the three sleeps that is about 4.5 = 3.0 +
  // 1.5 seconds. The tolerance can be tight because the values come from one answer.
  EXPECT_NEAR(state["recording_duration"].get<double>() - active, state["total_pause_duration"].get<double>(), 0.01);
  EXPECT_EQ(call("get_transcript_history"), Json({{"ok", Json::array()}}));

  const auto save_path = host.data_dir() / "saved" / "meetings" / "road.json";
  // The unknown key "other" is accepted, whereas a missing save_path is an error, as the next test
  // shows. The directory checked afterwards is not created by the test itself.
  EXPECT_EQ(call("stop_recording", {{"args", {{"save_path", save_path.string()}, {"other", 1}}}}).dump(),
            R"({"ok":null})");
  EXPECT_TRUE(fs::is_directory(save_path.parent_path()));

  auto seen = events->until("recording-stopped", 120s, recording_event);
  ASSERT_FALSE(seen.empty());
  std::vector<std::string> order;
  for (const auto& e : seen) {
    // The shutdown steps share one event name, so the stage stands in for it: a progress event
    // with stage "finalizing" enters the list as "finalizing".
    order.push_back(e.name == "recording-shutdown-progress" ? e.data["stage"].get<std::string>() : e.name);
  }
  // The whole list is compared, so it also shows that the refused second pause and second resume
  // sent no event, and that "recording-saved" comes before the "complete" stage.
  EXPECT_EQ(order, (std::vector<std::string>{"recording-started", "recording-paused", "recording-resumed",
                                             "stopping_audio", "processing_transcripts", "unloading_model",
                                             "finalizing", "recording-saved", "complete", "recording-stopped"}));
  EXPECT_EQ(seen.back().data, Json({{"folder_path", folder},
                                    {"meeting_name", "Road test"},
                                    {"message", "Recording stopped - frontend will save after all transcripts received"},
                                    {"processing_mode", "post_call"}}));

  const fs::path meeting = folder.get<std::string>();
  ASSERT_TRUE(fs::exists(meeting / "audio.mp4"));
  auto metadata = core::parse_json(velmora::testing::read_file(meeting / "metadata.json"));
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ((*metadata)["status"], "completed");
  auto audio_length = testing::probe_duration(meeting / "audio.mp4");
  ASSERT_TRUE(audio_length.has_value());
  // The stated length is that of the audio saved, not the time the recording ran.
  EXPECT_NEAR((*metadata)["duration_seconds"].get<double>(), *audio_length, 0.05);
  // The paused stretch is not in the audio. (A loaded machine may deliver less than
  // real time from the virtual devices, so only the upper bound is firm.)
  EXPECT_GT(*audio_length, 0.5);
  // With about 3.0 active seconds the limit is about 3.6. Had the pause been recorded, the length
  // would be near 4.5 and fail. The slack covers audio captured between the state query and the
  // stop.
  EXPECT_LT(*audio_length, active + 0.6);

  // Stopped: a second stop succeeds without a sound, and the queries say so.
  EXPECT_EQ(call("stop_recording", {{"args", {{"save_path", save_path.string()}}}}).dump(), R"({"ok":null})");
  EXPECT_EQ(call("is_recording"), Json({{"ok", false}}));
  EXPECT_EQ(call("pause_recording").dump(), R"({"err":"No recording is currently active"})");
  // Reads until one second passes without an event. Other events may still come, but the second
  // stop and the refused pause must not send any of the recording's own.
  for (auto e = events->next(1s); e; e = events->next(1s)) {
    EXPECT_FALSE(recording_event(*e)) << e->name;
  }
  EXPECT_TRUE(host.wait_for_output("Successfully showed recording stopped notification"));
}

TEST(RecordingRoadOnTheBridge, RefusedArgumentsAndIdleQueries) {
  // A host without the audio test server is enough here, as no step opens a device, so this test
  // has no skip.
  velmora::testing::TestHost host;
  auto call = [&](std::string_view cmd, const Json& args = Json::object()) { return host.invoke("main", cmd, args); };
  // Answers are compared as dumped text, so key order and the difference between null and 0.0
  // count.
  struct Step {
    const char* cmd;
    Json args;
    const char* answer;
  };
  // The steps share one idle host. Bad arguments of a stop are refused even with nothing to stop,
  // and a well-formed stop succeeds. For a reconnect the device type is checked before the
  // recording: "speaker" is refused as a type, while "SystemAudio" gets as far as "Recording not
  // active".
  const Step steps[] = {
      {"stop_recording", Json::object(),
       R"({"err":"invalid args `args` for command `stop_recording`: command stop_recording missing required key args"})"},
      {"stop_recording", {{"args", {{"savePath", "/x"}}}},
       R"({"err":"invalid args `args` for command `stop_recording`: missing field `save_path`"})"},
      {"stop_recording", {{"args", {{"save_path", 3}}}},
       R"({"err":"invalid args `args` for command `stop_recording`: invalid type: integer `3`, expected a string"})"},
      {"stop_recording", {{"args", {{"save_path", "/nonexistent/velmora/x.json"}}}}, R"({"ok":null})"},
      {"get_recording_state", Json::object(),
       R"({"ok":{"active_duration":null,"current_pause_duration":null,"is_active":false,"is_paused":false,"is_recording":false,"recording_duration":null,"total_pause_duration":0.0}})"},
      {"is_recording_paused", Json::object(), R"({"ok":false})"},
      {"get_meeting_folder_path", Json::object(), R"({"ok":null})"},
      {"get_recording_meeting_name", Json::object(), R"({"ok":null})"},
      {"get_transcript_history", Json::object(), R"({"ok":[]})"},
      {"resume_recording", Json::object(), R"({"err":"No recording is currently active"})"},
      {"get_reconnection_status", Json::object(), R"({"ok":{"is_reconnecting":false,"disconnected_device":null}})"},
      {"poll_audio_device_events", Json::object(), R"({"ok":null})"},
      {"attempt_device_reconnect", {{"deviceName", "Mic"}, {"deviceType", "SystemAudio"}},
       R"({"err":"Recording not active"})"},
      {"attempt_device_reconnect", {{"deviceName", "Mic"}, {"deviceType", "speaker"}},
       R"({"err":"Invalid device type: speaker"})"},
  };
  for (const Step& s : steps) EXPECT_EQ(call(s.cmd, s.args).dump(), s.answer) << s.cmd << " " << s.args.dump();
  // A stop with no recording does not create the parent folder of save_path, unlike the stop of a
  // real recording above.
  EXPECT_FALSE(fs::exists("/nonexistent/velmora"));
}

}  // namespace
}  // namespace velmora::audio
