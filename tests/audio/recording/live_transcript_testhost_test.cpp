// A live recording through velmora-testhost, as a user makes one: spoken words played
// into the virtual microphone of the test's own PulseAudio server, transcribed by the
// stand-in speech model while the recording runs, and saved with the meeting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/pulse_test_support.h"
#include "parakeet_engine/standin_support.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
namespace pe = velmora::parakeet_engine;
using namespace std::chrono_literals;
using core::Json;

Json ok(velmora::testing::TestHost& host, std::string_view cmd, const Json& args = Json::object()) {
  Json answer = host.invoke("main", cmd, args);
  EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
  return answer.contains("ok") ? answer["ok"] : Json();
}

// Every transcript update the live worker sends reaches the meeting's transcripts.json,
// in the order sent, with its text.
TEST(LiveTranscriptOnTheBridge, EveryTranscribedSegmentIsSaved) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  velmora::testing::TestHost::Options options;
  options.env = pulse.env();
  // The metronome stand-in answers words whatever it hears, so every segment the
  // detector ends has a text to send (the good set's text follows the samples, and on a
  // busy machine a segment it hears as nothing but blanks now and then sent nothing).
  options.extra_args = {"--manifest", (pe::testing::kStandins / "metronome-manifest.json").string()};
  options.before_start = [](const fs::path& data) {
    pe::testing::install_model_set(pe::testing::kMetronomeModel, data / "models" / "parakeet" / pe::testing::kV3);
  };
  velmora::testing::TestHost host(options);
  ok(host, "initialize_fresh_database");
  Json preferences = ok(host, "get_recording_preferences");
  preferences["processing_mode"] = "live_beta";
  preferences["auto_save"] = true;
  ok(host, "set_recording_preferences", {{"preferences", preferences}});
  ok(host, "parakeet_init");
  ASSERT_EQ(ok(host, "parakeet_validate_model_ready"), pe::testing::kV3);
  auto events = host.events("main");
  ASSERT_TRUE(events);

  ok(host, "start_recording", testing::virtual_devices_recording("Budget review"));
  const Json folder = ok(host, "get_meeting_folder_path");
  ASSERT_TRUE(folder.is_string());
  {
    // Two sentences with silence between and after them: two segments end while it records.
    const fs::path speech = fs::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "vad_speech_16k.wav";
    testing::SpeechPlayer player(speech, "mic_feed", pulse.env());
    ASSERT_TRUE(player.started());
    ASSERT_EQ(player.wait(120s).exit_status, 0);
  }
  ok(host, "stop_recording", {{"args", {{"save_path", (host.data_dir() / "saved" / "meeting.json").string()}}}});

  // The stop waited for the live transcription; its updates come before the stop's event.
  std::vector<std::string> sent;
  for (const auto& event : events->until("recording-stopped", 120s)) {
    if (event.name == "transcript-update") sent.push_back(event.data["text"].get<std::string>());
  }
  ASSERT_FALSE(sent.empty()) << host.output();
  auto saved = core::parse_json(velmora::testing::read_file(fs::path(folder.get<std::string>()) / "transcripts.json"));
  ASSERT_TRUE(saved.has_value());
  std::vector<std::string> texts;
  for (const auto& segment : (*saved)["segments"]) texts.push_back(segment["text"].get<std::string>());
  EXPECT_EQ(texts, sent);
  EXPECT_EQ((*saved)["total_segments"], sent.size());
}

}  // namespace
}  // namespace velmora::audio
