// Audio that the sound server never delivers to a recording shows in velmora-testhost's
// log: a warning while it records and the capture summary at the stop. The test's own
// PulseAudio server suspends the virtual microphone for a while in mid-recording.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "audio/pulse_test_support.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using core::Json;

TEST(CaptureOverrunsOnTheBridge, AudioTheServerNeverDeliveredIsLogged) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  velmora::testing::TestHost::Options options;
  options.env = pulse.env();
  velmora::testing::TestHost host(options);

  ASSERT_EQ(host.invoke("main", "start_recording",
                        {{"micDeviceName", "Virtual_Microphone (input)"}, {"meetingName", "Gap"}})
                .dump(),
            R"({"ok":null})");
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(pulse.pactl({"suspend-source", "virtual_mic", "1"}).exit_status, 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(pulse.pactl({"suspend-source", "virtual_mic", "0"}).exit_status, 0);
  std::this_thread::sleep_for(3s);
  const auto save_path = host.data_dir() / "saved" / "gap.json";
  ASSERT_EQ(host.invoke("main", "stop_recording", {{"args", {{"save_path", save_path.string()}}}}).dump(),
            R"({"ok":null})");

  EXPECT_TRUE(host.wait_for_output("Capture overrun on microphone 'Virtual_Microphone': about "));
  ASSERT_TRUE(host.wait_for_output("Capture summary for microphone 'Virtual_Microphone': "));
  const std::string output = host.output();
  std::smatch summary;
  const std::regex line(R"(Capture summary for microphone 'Virtual_Microphone': ([0-9.]+)s of audio )"
                        R"(in ([0-9.]+)s of streaming, first audio after [0-9.]+s, ([0-9]+) overruns )"
                        R"(\(([0-9.]+)s missing\))");
  ASSERT_TRUE(std::regex_search(output, summary, line)) << output;
  EXPECT_GE(std::stoi(summary[3]), 1);
  // The suspended 1.5 s are missing (a loaded machine may lose more).
  EXPECT_GE(std::stod(summary[4]), 1.2);
  EXPECT_LT(std::stod(summary[1]), std::stod(summary[2]) - 1.2);
}

}  // namespace
}  // namespace velmora::audio
