/*
 * Sorts audio devices into wired, Bluetooth or unknown by name, with the sample rate as a last
 * resort. The name is lower-cased once and run through ordered keyword tests where the first hit
 * returns, so the order of the tests is part of the result. Only a name that matches nothing
 * reaches the latency estimate. A second, shorter name test sets the Bluetooth flag of a newly
 * watched device, and the two tests can disagree about the same name.
 */
#include "audio/devices/device_kinds.h"

#include <array>

#include "core/log.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kDeviceKindsTarget = "app_lib::audio::device_detection";

constexpr std::array kTier1 = {"airpods", "airpods pro", "airpods max"};
constexpr std::array kTier2 = {"bluetooth",         "wh-1000xm",          "quietcomfort",
                               "freebuds",          "galaxy buds",        "surface headphones",
                               "beats",             "jabra",              "plantronics"};
constexpr std::array kTier3 = {"bt ", " bt", "wireless"};
constexpr std::array kVirtual = {"blackhole", "vb-audio", "virtual", "loopback", "monitor"};

constexpr double kAssumedBufferFrames = 512.0;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Returns the first hit in table order, not the longest, and the caller logs that keyword:
// "AirPods Pro" is reported with the pattern 'airpods'. The pointer refers to a string literal, so
// it outlives the call; null means no hit. The text must already be lower-cased, as the keywords
// are.
template <std::size_t N>
const char* first_contained(std::string_view text, const std::array<const char*, N>& keywords) {
  for (const char* k : keywords) {
    if (contains(text, k)) return k;
  }
  return nullptr;
}

}  // namespace

const char* to_string(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Wired:
      return "Wired";
    case DeviceKind::Bluetooth:
      return "Bluetooth";
    case DeviceKind::Unknown:
      break;
  }
  return "Unknown";
}

DeviceKind detect_device_kind(std::string_view name, std::uint32_t sample_rate) {
  VL_INFO(kDeviceKindsTarget, "🔍 Detecting device type for: '{}'", name);
  const std::string lower = core::to_lower_full(name);

  // Names the Windows endpoints carry, before the generic tiers.
  if (lower.starts_with("bluetooth audio")) {
    VL_INFO(kDeviceKindsTarget, "✅ Windows WASAPI: Bluetooth Audio prefix detected for '{}'", name);
    return DeviceKind::Bluetooth;
  }
  if (contains(lower, "bluetooth hands-free")) {
    VL_INFO(kDeviceKindsTarget, "✅ Windows WASAPI: Bluetooth Hands-Free detected for '{}'", name);
    return DeviceKind::Bluetooth;
  }
  if (contains(lower, "bluetooth stereo")) {
    VL_INFO(kDeviceKindsTarget, "✅ Windows WASAPI: Bluetooth Stereo detected for '{}'", name);
    return DeviceKind::Bluetooth;
  }
  // Tested before the brand tables, so "Jabra USB Audio" is Wired although "jabra" is a Tier 2
  // keyword.
  if (contains(lower, "usb audio")) {
    VL_INFO(kDeviceKindsTarget, "✅ Windows WASAPI: USB Audio detected for '{}'", name);
    return DeviceKind::Wired;
  }
  if (contains(lower, "realtek") || contains(lower, "conexant")) {
    VL_INFO(kDeviceKindsTarget, "✅ Windows WASAPI: Built-in audio detected for '{}'", name);
    return DeviceKind::Wired;
  }

  if (const char* k = first_contained(lower, kTier1)) {
    VL_INFO(kDeviceKindsTarget, "🎧 Tier 1 Bluetooth pattern matched: '{}' (pattern: '{}')", name, k);
    return DeviceKind::Bluetooth;
  }
  if (const char* k = first_contained(lower, kTier2)) {
    VL_INFO(kDeviceKindsTarget, "🎧 Tier 2 Bluetooth pattern matched: '{}' (pattern: '{}')", name, k);
    return DeviceKind::Bluetooth;
  }
  if (const char* k = first_contained(lower, kTier3)) {
    VL_WARN(kDeviceKindsTarget, "⚠️ Tier 3 Bluetooth pattern matched: '{}' (pattern: '{}') - lower confidence", name, k);
    return DeviceKind::Bluetooth;
  }
  // Comes after the Bluetooth tiers: "Monitor of WH-1000XM4" has already returned Bluetooth
  // through "wh-1000xm".
  if (const char* k = first_contained(lower, kVirtual)) {
    VL_INFO(kDeviceKindsTarget, "🔌 Virtual audio device detected: '{}' (pattern: '{}') - treating as Wired", name, k);
    return DeviceKind::Wired;
  }

  // Latency of an assumed buffer: long buffers are typical of Bluetooth links.
  if (sample_rate != 0) {
    // At 48000 Hz this gives 10.7 ms (Wired), at 16000 Hz 32 ms (undecided) and at 8000 Hz 64 ms
    // (Bluetooth). A rate of 0 has to stay out: the floating-point division would give infinity
    // and pass for a long buffer.
    const double latency_ms = kAssumedBufferFrames / static_cast<double>(sample_rate) * 1000.0;
    if (latency_ms > 50.0) {
      VL_WARN(kDeviceKindsTarget, "⚠️ High buffer latency detected: {:.2f}ms (buffer_size={}, sample_rate={})", latency_ms, 512,
              sample_rate);
      VL_WARN(kDeviceKindsTarget, "   Treating as Bluetooth device (buffer size heuristic)");
      return DeviceKind::Bluetooth;
    }
    if (latency_ms < 20.0) {
      VL_DEBUG(kDeviceKindsTarget, "✓ Low buffer latency: {:.2f}ms - likely wired device", latency_ms);
      return DeviceKind::Wired;
    }
    VL_DEBUG(kDeviceKindsTarget, "⚠️ Ambiguous buffer latency: {:.2f}ms - cannot determine device type from buffer size",
             latency_ms);
  }
  VL_WARN(kDeviceKindsTarget, "⚠️ Could not determine device type for '{}', using conservative (Bluetooth-like) settings", name);
  return DeviceKind::Unknown;
}

// Knows no brand names: "WH-1000XM4" is Bluetooth to detect_device_kind but not here, so the
// device monitor gives it the lower threshold for missing checks.
bool monitor_is_bluetooth_name(std::string_view name) {
  const std::string lower = core::to_lower_full(name);
  return contains(lower, "airpods") || contains(lower, "bluetooth") || contains(lower, "wireless");
}

MonitoredDevice new_monitored_device(std::string name, DeviceRole role) {
  // Has to be computed before the next line, which moves the name away.
  const bool bluetooth = monitor_is_bluetooth_name(name);
  return MonitoredDevice{std::move(name), 0, role, bluetooth};
}

}  // namespace velmora::audio
