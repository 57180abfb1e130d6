/*
 * Feeds device names and sample rates to the classifier and checks both the kind it returns and
 * the log record it writes, since the record shows which rule decided. Name keywords come first; a
 * name that matches none is judged by the latency of a 512-frame buffer at the given rate. A
 * second, narrower name test serves the device monitor, and the last test pins where the two
 * disagree. Log counts come from a capture that must be alive before the call it observes.
 */
#include "audio/devices/device_kinds.h"

#include <gtest/gtest.h>

#include "audio/log_capture.h"

using namespace velmora;
using namespace velmora::audio;

namespace {
constexpr const char* kDeviceKindsTestTarget = "app_lib::audio::device_detection";
}

TEST(DeviceKinds, KeywordTablesDecideInTheirOrder) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    DeviceKind kind;
    const char* level;
    const char* record;  // a record that must appear
  };
  // Rates are picked so the latency rule cannot hide a keyword miss. Names that a keyword makes
  // Wired run at 8000 Hz, where 512 / 8000 = 64 ms would say Bluetooth; keyword Bluetooth names
  // run at 48000 Hz, where 10.67 ms would say Wired. The "bt" patterns need a space on one side,
  // so "Subt Mic" matches, while "Subtle Mic" and a bare "bt" do not. The "Plain" rows walk the
  // limits: 10240 Hz is exactly 50 ms and 25600 Hz exactly 20 ms, both Unknown. One hertz lower at
  // the first gives Bluetooth, one higher at the second gives Wired, though it still prints as
  // 20.00.
  const Case cases[] = {
      {"Bluetooth Audio Receiver", 48000, DeviceKind::Bluetooth, "INFO", "Bluetooth Audio prefix detected"},
      {"Headset (Bluetooth Hands-Free)", 48000, DeviceKind::Bluetooth, "INFO", "Bluetooth Hands-Free detected"},
      {"Bluetooth Stereo Out", 48000, DeviceKind::Bluetooth, "INFO", "Bluetooth Stereo detected"},
      {"Mic (USB Audio Device)", 8000, DeviceKind::Wired, "INFO", "USB Audio detected"},
      {"Realtek Bluetooth Adapter", 8000, DeviceKind::Wired, "INFO", "Built-in audio detected"},
      {"Conexant SmartAudio", 8000, DeviceKind::Wired, "INFO", "Built-in audio detected"},
      {"My AirPods Pro", 48000, DeviceKind::Bluetooth, "INFO", "Tier 1 Bluetooth pattern matched: 'My AirPods Pro' (pattern: 'airpods')"},
      // Contains "bluetooth audio" but does not start with it: Tier 2.
      {"Headset Bluetooth Audio", 48000, DeviceKind::Bluetooth, "INFO", "Tier 2 Bluetooth pattern matched: 'Headset Bluetooth Audio' (pattern: 'bluetooth')"},
      {"JABRA EVOLVE 65", 48000, DeviceKind::Bluetooth, "INFO", "(pattern: 'jabra')"},
      {"Sony WH-1000XM4", 48000, DeviceKind::Bluetooth, "INFO", "(pattern: 'wh-1000xm')"},
      {"Beats Studio", 48000, DeviceKind::Bluetooth, "INFO", "(pattern: 'beats')"},
      {"Headset BT", 48000, DeviceKind::Bluetooth, "WARN", "(pattern: ' bt') - lower confidence"},
      {"BT Speaker", 48000, DeviceKind::Bluetooth, "WARN", "(pattern: 'bt ') - lower confidence"},
      {"Subtle Mic", 48000, DeviceKind::Wired, "DEBUG", "Low buffer latency"},
      {"Subt Mic", 48000, DeviceKind::Bluetooth, "WARN", "(pattern: 'bt ')"},
      {"Debt speaker", 48000, DeviceKind::Bluetooth, "WARN", "(pattern: 'bt ')"},
      {"bt", 48000, DeviceKind::Wired, "DEBUG", "Low buffer latency: 10.67ms - likely wired device"},
      {"Wireless Mic", 48000, DeviceKind::Bluetooth, "WARN", "(pattern: 'wireless')"},
      {"BlackHole 2ch", 8000, DeviceKind::Wired, "INFO", "Virtual audio device detected: 'BlackHole 2ch' (pattern: 'blackhole') - treating as Wired"},
      {"Monitor of Built-in Audio", 8000, DeviceKind::Wired, "INFO", "(pattern: 'monitor')"},
      {"VIRTUAL Cable", 8000, DeviceKind::Wired, "INFO", "(pattern: 'virtual')"},
      // Full Unicode lower-casing: "İ" has no one-byte lower-case form.
      {"JABRA İ", 48000, DeviceKind::Bluetooth, "INFO", "(pattern: 'jabra')"},
      {"ÅIRPODS", 48000, DeviceKind::Wired, "DEBUG", "Low buffer latency"},
      {"Plain Headset", 48000, DeviceKind::Wired, "DEBUG", "Low buffer latency"},
      {"Plain Headphones", 8000, DeviceKind::Bluetooth, "WARN", "High buffer latency detected: 64.00ms (buffer_size=512, sample_rate=8000)"},
      {"Plain Headphones", 8000, DeviceKind::Bluetooth, "WARN", "   Treating as Bluetooth device (buffer size heuristic)"},
      {"Plain", 10239, DeviceKind::Bluetooth, "WARN", "High buffer latency"},
      {"Plain", 10240, DeviceKind::Unknown, "DEBUG", "Ambiguous buffer latency: 50.00ms - cannot determine device type from buffer size"},
      {"Plain", 25600, DeviceKind::Unknown, "DEBUG", "Ambiguous buffer latency: 20.00ms"},
      {"Plain", 25601, DeviceKind::Wired, "DEBUG", "Low buffer latency: 20.00ms"},
      {"Plain", 16000, DeviceKind::Unknown, "WARN", "Could not determine device type for 'Plain', using conservative (Bluetooth-like) settings"},
      {"Plain", 0, DeviceKind::Unknown, "WARN", "Could not determine device type for 'Plain'"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so a count of 1 refers to this call alone; several rows share a
    // name and part of their record.
    velmora::testing::LogCapture logs;
    EXPECT_EQ(detect_device_kind(c.name, c.rate), c.kind) << c.name << " @ " << c.rate;
    EXPECT_EQ(logs.count("INFO", kDeviceKindsTestTarget, fmt::format("🔍 Detecting device type for: '{}'", c.name)), 1u);
    EXPECT_EQ(logs.count(c.level, kDeviceKindsTestTarget, c.record), 1u) << c.name << " @ " << c.rate << ": " << c.record;
  }
}

TEST(DeviceKinds, RateZeroSkipsTheAmbiguityRecord) {
  velmora::testing::LogCapture logs;
  EXPECT_EQ(detect_device_kind("Plain", 0), DeviceKind::Unknown);
  // A rate of zero gives no latency to call ambiguous, so only the final "Could not determine"
  // warning of the table above remains.
  EXPECT_EQ(logs.count("DEBUG", kDeviceKindsTestTarget, "Ambiguous"), 0u);
}

TEST(DeviceKinds, MonitorTestKnowsOnlyThreeKeywords) {
  struct Case {
    const char* name;
    bool bluetooth;
  };
  // A match in any letter case is enough, and an empty name is not Bluetooth. There is no
  // built-in-audio rule here: a name with both a built-in-audio keyword and "bluetooth" is true
  // for the monitor, while the classifier calls such a name Wired.
  const Case cases[] = {{"AirPods Max", true},     {"Headset (BLUETOOTH)", true}, {"Wireless Headset", true},
                        {"Beats Studio", false},   {"Sony WH-1000XM4", false},    {"Headset BT", false},
                        {"Realtek Bluetooth", true}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(monitor_is_bluetooth_name(c.name), c.bluetooth) << c.name;
    MonitoredDevice d = new_monitored_device(c.name, DeviceRole::SystemAudio);
    // A new record starts with 0 in its second field and stores the result of the name test in its
    // last, so the flag is fixed from the name at creation.
    EXPECT_EQ(d, (MonitoredDevice{c.name, 0, DeviceRole::SystemAudio, c.bluetooth})) << c.name;
  }
  // The kind classifier calls these Bluetooth although the monitor does not.
  EXPECT_EQ(detect_device_kind("Beats Studio", 48000), DeviceKind::Bluetooth);
  EXPECT_EQ(detect_device_kind("Sony WH-1000XM4", 48000), DeviceKind::Bluetooth);
}
