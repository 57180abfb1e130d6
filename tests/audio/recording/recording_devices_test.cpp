// Device names from the front end and the preferences, and the system's default devices.
#include <gtest/gtest.h>

#include "audio/recording/recording_devices.h"
#include "platform/audio/fake_audio_host.h"

namespace velmora::audio {
namespace {

// Each row goes through the parser once. An ASSERT failure ends the whole test, so later rows go
// unchecked, while an EXPECT failure lets the loop go on.
TEST(ParseDeviceName, Table) {
  using enum AudioDeviceType;
  struct Case {
    const char* name;
    std::optional<AudioDevice> device;  // none: the error below
    const char* error = "";
  };
  const char* kNoType = "Device type (input/output) not specified in the name";
  // The marker at the very end decides the type, so "Monitor (output) (input)" is an input that
  // keeps "(output)" in its name, and one trailing space leaves "Mic (input) " without a type.
  // Case is ignored for the type, but only a lower-case marker is cut off, repeatedly if doubled.
  // The literal is split before "ber" because b and e are hex digits and would extend the \x9C
  // escape.
  const Case cases[] = {
      {"USB Mic (input)", AudioDevice{"USB Mic", Input}},
      {"Speakers (output)", AudioDevice{"Speakers", Output}},
      {"Mic(input)", AudioDevice{"Mic", Input}},
      {"Mic (input)(input)", AudioDevice{"Mic", Input}},
      {"Mic (INPUT)", AudioDevice{"Mic (INPUT)", Input}},
      {"Mic (Output)", AudioDevice{"Mic (Output)", Output}},
      {"(output)", AudioDevice{"", Output}},
      {"  Headset  (input)", AudioDevice{"Headset", Input}},
      {"Mikrofon \xC3\x9C" "ber (input)", AudioDevice{"Mikrofon \xC3\x9C" "ber", Input}},
      {"Monitor (output) (input)", AudioDevice{"Monitor (output)", Input}},
      {"Mic (input) ", std::nullopt, kNoType},
      {"Mic", std::nullopt, kNoType},
      {"(input", std::nullopt, kNoType},
      {"", std::nullopt, "Device name cannot be empty"},
      {" \t\n", std::nullopt, "Device name cannot be empty"},
      {"\xE3\x80\x80", std::nullopt, "Device name cannot be empty"},  // U+3000, Unicode white space
  };
  for (const Case& c : cases) {
    auto parsed = parse_device_name(c.name);
    if (c.device) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.device) << c.name << " gave '" << parsed->name << "'";
    } else {
      // Must hold before error() is read, which is only valid on a result without a value.
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

TEST(DefaultDevices, NamesFromTheCaptureLayer) {
  platform::FakeAudioHost host;
  EXPECT_EQ(default_input_device(host).error(), "No default input device found");
  EXPECT_EQ(default_output_device(host).error(), "No default output device found");

  host.add(platform::FakeEndpoint{{"src", platform::DataFlow::Capture, "Built-in Mic"}});
  // An endpoint without a name can still be the default, and gives a different error from having
  // no default.
  host.add(platform::FakeEndpoint{{"sink", platform::DataFlow::Render, std::nullopt}});
  host.set_default(platform::DataFlow::Capture, "src");
  host.set_default(platform::DataFlow::Render, "sink");
  EXPECT_EQ(default_input_device(host), (AudioDevice{"Built-in Mic", AudioDeviceType::Input}));
  EXPECT_EQ(default_output_device(host).error(), "Default output device has no readable name");

  // The unnamed "sink" stays on the host, so success here shows that the lookup follows the
  // changed default.
  host.add(platform::FakeEndpoint{{"sink2", platform::DataFlow::Render, "Speakers"}});
  host.set_default(platform::DataFlow::Render, "sink2");
  EXPECT_EQ(default_output_device(host), (AudioDevice{"Speakers", AudioDeviceType::Output}));
}

}  // namespace
}  // namespace velmora::audio
