// Device listing passes, the device lookup and the default recordings folder, on the
// in-memory capture layer.
#include <gtest/gtest.h>

#include "audio/devices/device_commands.h"
#include "audio/devices/device_lookup.h"
#include "audio/devices/discovery.h"
#include "core/recordings_folder.h"
#include "commands/command_harness.h"
#include "audio/log_capture.h"
#include "platform/audio/fake_audio_host.h"

namespace velmora::audio {
namespace {

using platform::ConfigRange;
using platform::DataFlow;
using platform::Endpoint;
using platform::FakeAudioHost;
using platform::FakeEndpoint;
using platform::SampleFormat;
using platform::StreamConfig;

constexpr AudioDeviceType In = AudioDeviceType::Input;
constexpr AudioDeviceType Out = AudioDeviceType::Output;

// A name of nullopt stands for an endpoint whose name cannot be read; the listing must leave it
// out.
Endpoint render(std::string id, std::optional<std::string> name) { return {std::move(id), DataFlow::Render, std::move(name)}; }
Endpoint capture(std::string id, std::optional<std::string> name) { return {std::move(id), DataFlow::Capture, std::move(name)}; }

// Expects a value even when the host fails, because the listing reports trouble as a short or
// empty list and not as an error. On an error the check fails and the empty fallback lets the test
// go on.
std::vector<AudioDevice> listing(FakeAudioHost& host) {
  auto devices = list_windows_audio_devices(host);
  EXPECT_TRUE(devices.has_value());
  return devices.value_or(std::vector<AudioDevice>{});
}

using Script = std::function<std::optional<std::expected<std::vector<Endpoint>, std::string>>(std::size_t)>;

// The listing's passes, fallbacks and merge pass. Each case scripts what the host's
// enumerations return, call by call (none: the host's regular list).
TEST(DeviceListing, PassesFallbacksAndMerge) {
  const auto speakers = render("spk", "Speakers");
  const auto mic = capture("mic", "Microphone");
  const std::vector<Endpoint> both = {speakers, mic};
  // Returns an error for each call, unlike a script returning nullopt, which hands that call back
  // to the host's regular list.
  auto fail = [](std::size_t) -> std::optional<std::expected<std::vector<Endpoint>, std::string>> {
    return std::unexpected(std::string("host unavailable"));
  };
  struct Case {
    const char* what;
    std::vector<Endpoint> endpoints;  // the host's regular list
    Script script;
    // Endpoint ids, not names. They matter in the case where both passes fail, and nullopt leaves
    // the host without that default.
    std::optional<std::string> default_capture, default_render;
    std::vector<AudioDevice> expected;
  };
  // Scripts rely on the order of enumerations: calls 0 and 1 are the first pass, outputs then
  // inputs. If that pass finds nothing, calls 2 and 3 are the second pass, inputs then outputs; if
  // it finds something, call 2 is the merge pass. Duplicates are dropped only in the merge pass,
  // which is why "Twin" appears twice but "USB Mic" once.
  const std::vector<Case> cases = {
      {"outputs first, then inputs", {mic, speakers}, nullptr, {}, {}, {{"Speakers", Out}, {"Microphone", In}}},
      {"first pass empty: inputs before outputs", both,
       [&](std::size_t call) -> std::optional<std::expected<std::vector<Endpoint>, std::string>> {
         // Empties the whole first pass. Calls 2 and 3 then see the regular list, and the input
         // coming first in the result proves that the second pass made it.
         if (call < 2) return std::vector<Endpoint>{};
         return std::nullopt;
       },
       {}, {}, {{"Microphone", In}, {"Speakers", Out}}},
      {"both passes fail: the defaults, input first", both,
       [&](std::size_t call) -> std::optional<std::expected<std::vector<Endpoint>, std::string>> {
         // Four failures use up both passes, so the two entries expected can only come from the
         // defaults set for this case.
         if (call < 4) return std::unexpected(std::string("busy"));
         return std::nullopt;
       },
       "mic", "spk", {{"Microphone", In}, {"Speakers", Out}}},
      {"nothing and no defaults: empty", {}, nullptr, {}, {}, {}},
      {"host fails throughout: empty", both, fail, {}, {}, {}},
      {"merge pass appends unlisted names as outputs, once",
       {mic},
       [&](std::size_t call) -> std::optional<std::expected<std::vector<Endpoint>, std::string>> {
         // The first pass has already found the microphone in calls 0 and 1, so call 2 is the
         // merge pass. It skips the known name and adds "USB Mic" once, as an output although both
         // endpoints are captures.
         if (call == 2) return std::vector<Endpoint>{mic, capture("usb1", "USB Mic"), capture("usb2", "USB Mic")};
         return std::nullopt;
       },
       {}, {}, {{"Microphone", In}, {"USB Mic", Out}}},
      {"same name as output and input: both listed, no third entry",
       {render("a", "Headset"), capture("b", "Headset")}, nullptr, {}, {}, {{"Headset", Out}, {"Headset", In}}},
      {"a name listed twice by the host is listed twice",
       {capture("a", "Twin"), capture("b", "Twin")}, nullptr, {}, {}, {{"Twin", In}, {"Twin", In}}},
      {"unreadable names are skipped", {render("x", std::nullopt), mic}, nullptr, {}, {}, {{"Microphone", In}}},
  };
  for (const Case& c : cases) {
    // A new host for each case, so no endpoint, default or script carries over to the next.
    FakeAudioHost host;
    for (const auto& e : c.endpoints) host.add(FakeEndpoint{e});
    if (c.script) host.script_enumeration(c.script);
    if (c.default_capture) host.set_default(DataFlow::Capture, c.default_capture);
    if (c.default_render) host.set_default(DataFlow::Render, c.default_render);
    // Vectors compare in order, so this checks the sequence of the passes as well as the names and
    // types.
    EXPECT_EQ(listing(host), c.expected) << c.what;
  }
}

TEST(DeviceListing, LogsEveryFailedPass) {
  testing::LogCapture logs;
  FakeAudioHost host;
  host.fail_enumeration("host unavailable");
  EXPECT_TRUE(listing(host).empty());
  const char* target = "app_lib::audio::devices::platform::linux";
  // One warning for each of the four enumerations of the two passes, then one for turning to the
  // defaults. A count of exactly 1 also shows that no pass is tried again.
  for (const char* text :
       {"Failed to enumerate PulseAudio output devices", "Failed to enumerate PulseAudio input devices",
        "Failed to enumerate input devices from default host", "Failed to enumerate output devices from default host",
        "No audio devices found, adding default devices only"}) {
    EXPECT_EQ(logs.count("WARN", target, text), 1u) << text;
  }
  // The closing count is logged even when every pass failed.
  EXPECT_EQ(logs.count("DEBUG", target, "Found 0 Linux audio devices"), 1u);
}

TEST(DeviceListing, CommandAnswersTheListAndAnEmptyArray) {
  auto host = std::make_shared<FakeAudioHost>();
  host->add(FakeEndpoint{render("spk", "Speakers")});
  host->add(FakeEndpoint{capture("mic", "Microphone")});
  auto app = std::make_shared<core::AppHandle>();
  app->events = std::make_shared<core::NullEventSink>();
  auto table = std::make_shared<commands::CommandTable>();
  register_device_commands(*table, host);
  commands::CommandEntry entry(table, app, core::desktop_origin());

  auto answer = commands::test::call_entry(entry, "get_audio_devices", core::Json::object());
  ASSERT_TRUE(answer.ok) << answer.json_text();
  EXPECT_EQ(answer.json_text(),
            R"([{"name":"Speakers","device_type":"Output"},{"name":"Microphone","device_type":"Input"}])");

  // Changes the host after the command was registered. The empty answer that follows shows that
  // the list is read anew on each call and not kept from the first one.
  host->remove("spk");
  host->remove("mic");
  answer = commands::test::call_entry(entry, "get_audio_devices", core::Json::object());
  ASSERT_TRUE(answer.ok);
  // No devices must give an empty array, not null or an error.
  EXPECT_EQ(answer.json_text(), "[]");
}

// Only the last suffix goes, so "Mic (output) (input)" keeps its "(output)". The match is
// case-sensitive, and a name that is nothing but the suffix becomes empty.
TEST(DeviceLookup, BaseNameDropsOneSuffix) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"Mic (input)", "Mic"}, Case{"Speakers (output)", "Speakers"}, Case{"Mic", "Mic"},
                        Case{"Mic (output) (input)", "Mic (output)"}, Case{" (input)", ""},
                        Case{"Mic (INPUT)", "Mic (INPUT)"}}) {
    EXPECT_EQ(base_device_name(c.in), c.out) << c.in;
  }
}

// The bounds are sample rates in Hz; where the lookup settles on a range, it takes the upper one.
ConfigRange range(std::uint16_t channels, std::uint32_t min, std::uint32_t max, SampleFormat f) {
  return ConfigRange{channels, min, max, std::nullopt, f};
}

// Which endpoint and configuration a device name gets.
TEST(DeviceLookup, ChoosesEndpointAndConfiguration) {
  const StreamConfig mono16k{1, 16000, SampleFormat::F32};
  const StreamConfig stereo48k{2, 48000, SampleFormat::F32};
  // Stands for an endpoint whose default configuration cannot be read, which forces the lookup to
  // use its ranges.
  const auto no_default = std::unexpected(std::string("no default"));
  struct Case {
    const char* what;
    // Each endpoint is given as its identity, then its default configuration, then optionally its
    // supported ranges. Their order matters, since the first match is tried first.
    std::vector<FakeEndpoint> endpoints;
    std::optional<std::string> default_capture, default_render;
    AudioDevice device;
    std::string endpoint;  // expected endpoint id ("" when the lookup fails)
    StreamConfig config;
    // An empty text means that the lookup must succeed; otherwise endpoint and config are ignored.
    std::string error;
  };
  // Inputs and outputs choose in opposite order. An input takes its default configuration, then an
  // F32 range, then its first range; an output takes a stereo F32 range before its default, so
  // "Speakers" gets 48000 Hz stereo and not the 96000 Hz mono range. A matched input with nothing
  // usable ends the search with an error, while an output moves on to the next match. Names match
  // by containment with case respected, among endpoints of the same direction; only without a
  // match does the default device of that direction step in.
  const std::vector<Case> cases = {
      {"input suffix dropped; a longer name containing the base matches",
       {{capture("m", "Headset Mic (USB)"), mono16k}}, {}, {}, {"Headset Mic (input)", In}, "m", mono16k, ""},
      {"input with a readable default keeps it even when stereo F32 is offered",
       {{capture("m", "Mic"), mono16k, std::vector{range(2, 44100, 48000, SampleFormat::F32)}}}, {}, {},
       {"Mic (input)", In}, "m", mono16k, ""},
      {"input without default: first I16 range at its maximum rate",
       {{capture("m", "Mic"), no_default,
         std::vector{range(1, 8000, 32000, SampleFormat::I16), range(2, 8000, 16000, SampleFormat::I16)}}},
       {}, {}, {"Mic", In}, "m", {1, 32000, SampleFormat::I16}, ""},
      {"input without default: the F32 range wins over the first",
       {{capture("m", "Mic"), no_default,
         std::vector{range(1, 8000, 32000, SampleFormat::I16), range(1, 8000, 44100, SampleFormat::F32)}}},
       {}, {}, {"Mic", In}, "m", {1, 44100, SampleFormat::F32}, ""},
      {"input matched without any configuration fails; later endpoints and the default are not tried",
       {{capture("m", "Mic"), no_default, std::vector<ConfigRange>{}}, {capture("m2", "Mic 2"), mono16k}}, "m2", {},
       {"Mic", In}, "", {}, "No compatible input configuration found for device: Mic"},
      {"input whose ranges cannot be read fails the same way",
       {{capture("m", "Mic"), no_default, std::unexpected(std::string("busy"))}}, {}, {}, {"Mic", In}, "", {},
       "No compatible input configuration found for device: Mic"},
      {"output: stereo F32 range at its maximum rate",
       {{render("s", "Speakers"), mono16k,
         std::vector{range(1, 8000, 96000, SampleFormat::F32), range(2, 44100, 48000, SampleFormat::F32)}}},
       {}, {}, {"Speakers (output)", Out}, "s", stereo48k, ""},
      {"output without ranges: its default configuration",
       {{render("s", "Speakers"), mono16k, std::vector<ConfigRange>{}}}, {}, {}, {"Speakers", Out}, "s", mono16k, ""},
      {"output with nothing usable: the next match",
       {{render("s1", "Speakers A"), no_default, std::vector<ConfigRange>{}}, {render("s2", "Speakers B"), mono16k}},
       {}, {}, {"Speakers", Out}, "s2", mono16k, ""},
      {"inputs are not searched for an output name",
       {{capture("m", "Speakers"), mono16k}, {render("s", "Other"), stereo48k}}, {}, "s", {"Speakers", Out}, "s",
       stereo48k, ""},
      {"no match: the default input",
       {{capture("m", "Other Mic"), mono16k}}, "m", {}, {"Missing Mic (input)", In}, "m", mono16k, ""},
      {"no match, default without default config: its first range at the maximum rate",
       {{render("s", "Other"), no_default, std::vector{range(2, 8000, 44100, SampleFormat::I16)}}}, {}, "s",
       {"Gone", Out}, "s", {2, 44100, SampleFormat::I16}, ""},
      {"no match and no default",
       {{capture("m", "Other Mic"), mono16k}}, {}, {}, {"Missing Mic (input)", In}, "", {},
       "Device not found or no compatible configuration available: Missing Mic (input)"},
      {"name letter case matters", {{capture("m", "MIC"), mono16k}}, {}, {}, {"mic", In}, "", {},
       "Device not found or no compatible configuration available: mic"},
  };
  for (const Case& c : cases) {
    FakeAudioHost host;
    for (const auto& e : c.endpoints) host.add(e);
    if (c.default_capture) host.set_default(DataFlow::Capture, c.default_capture);
    if (c.default_render) host.set_default(DataFlow::Render, c.default_render);
    auto found = find_device_config(host, c.device);
    if (c.error.empty()) {
      // The error text is read only if the assertion fails, as error() may not be called on an
      // expected that holds a value.
      ASSERT_TRUE(found.has_value()) << c.what << ": " << found.error();
      EXPECT_EQ(found->endpoint.id, c.endpoint) << c.what;
      EXPECT_EQ(found->config, c.config) << c.what;
    } else {
      // Has to stop the test here, because the next line calls error(), which is undefined when
      // the lookup succeeded.
      ASSERT_FALSE(found.has_value()) << c.what;
      EXPECT_EQ(found.error(), c.error) << c.what;
    }
  }
}

// Unlike the listing, which turns a host failure into an empty list, the lookup returns the host's
// own text. It must not become "Device not found", which would blame the name for a lost
// connection.
TEST(DeviceLookup, HostFailurePassesThroughUnchanged) {
  FakeAudioHost host;
  host.fail_enumeration("Failed to connect to PulseAudio: Connection refused");
  auto found = find_device_config(host, {"Mic", In});
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "Failed to connect to PulseAudio: Connection refused");
}

TEST(RecordingsFolder, MusicThenDocumentsThenHome) {
  const std::filesystem::path home = "/home/ada";
  struct Case {
    std::filesystem::path music, documents, home, expected;
  };
  // A folder is used only if it is set, absolute and not the home folder; otherwise the next one
  // is tried. The third row writes home with a trailing slash for the documents folder, so the
  // comparison has to treat "/home/ada/" and "/home/ada" as equal.
  const Case cases[] = {
      {"/home/ada/Musik", "/home/ada/Dokumente", home, "/home/ada/Musik/Velmora Recordings"},
      {"", "/home/ada/Dokumente", home, "/home/ada/Dokumente/Velmora Recordings"},
      // A user folder set to the home folder itself is turned off.
      {"/home/ada", "/home/ada/", home, "/home/ada/Velmora Recordings"},
      {"Music", "", home, "/home/ada/Velmora Recordings"},  // relative: not usable
      {"", "", home, "/home/ada/Velmora Recordings"},
  };
  for (const Case& c : cases) {
    core::AppPaths paths;
    paths.music_dir = c.music;
    paths.documents_dir = c.documents;
    paths.home = c.home;
    EXPECT_EQ(default_recordings_folder(paths), c.expected) << c.music << " | " << c.documents;
  }
  core::AppPaths nothing;
  // With no path filled in, the exact place is left open; only an absolute path and the fixed
  // folder name are required.
  auto last_resort = default_recordings_folder(nothing);
  EXPECT_TRUE(last_resort.is_absolute()) << last_resort;  // never the working folder
  EXPECT_EQ(last_resort.filename(), "Velmora Recordings");
}

}  // namespace
}  // namespace velmora::audio
