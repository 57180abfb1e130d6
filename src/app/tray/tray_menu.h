// What the tray menu shows for each recording state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/recording/capture_status.h"
#include "platform/tray/tray_icons.h"

namespace velmora::app {

// `Stopped`, `Recording` and `Paused` come from the recording state; the other four are
// shown only while a tray action is under way.
enum class TrayRecordingState : std::uint8_t {
  Stopped = 0,
  Starting = 1,
  Recording = 2,
  Pausing = 3,
  Paused = 4,
  Resuming = 5,
  Stopping = 6,
};

// The state's name as log records write it ("Stopped", "Pausing", ...).
std::string_view tray_state_name(TrayRecordingState state);

// The item ids the menu handler knows.
inline constexpr std::string_view kTrayToggleRecording = "toggle_recording";
inline constexpr std::string_view kTrayPauseRecording = "pause_recording";
inline constexpr std::string_view kTrayResumeRecording = "resume_recording";
inline constexpr std::string_view kTrayStopRecording = "stop_recording";
inline constexpr std::string_view kTrayOpenWindow = "open_window";
inline constexpr std::string_view kTraySettings = "settings";
inline constexpr std::string_view kTrayQuit = "quit";

// The icon's title: `name` alone, or while a recording runs without some of its
// devices, `name` and what is (not) being captured: "Velmora – Nothing is being captured:
// Mic is disconnected. The recording goes on and takes it up again when it returns." or
// "Velmora – Recording without Mic (disconnected); it is taken up again when it returns."
std::string tray_tooltip(std::string_view name, const audio::CaptureStatus& capture);

// The whole menu: the recording lines of `state` (only the disabled download line while
// `can_record` is false), a separator, "Open Main Window", "Settings", a separator and
// "Quit".
platform::TrayMenu build_tray_menu(TrayRecordingState state, bool can_record);

}  // namespace velmora::app
