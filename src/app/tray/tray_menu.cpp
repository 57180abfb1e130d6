/*
 * Pure builders for what the tray shows: a state's log name, the icon's title and the whole menu.
 * They keep nothing between calls and touch neither the tray nor the recording, so the result
 * depends only on the arguments. The item ids put in here are the ones the tray's menu handler
 * compares against.
 */
#include "app/tray/tray_menu.h"

#include <string>

namespace velmora::app {

std::string_view tray_state_name(TrayRecordingState state) {
  switch (state) {
    case TrayRecordingState::Stopped: return "Stopped";
    case TrayRecordingState::Starting: return "Starting";
    case TrayRecordingState::Recording: return "Recording";
    case TrayRecordingState::Pausing: return "Pausing";
    case TrayRecordingState::Paused: return "Paused";
    case TrayRecordingState::Resuming: return "Resuming";
    case TrayRecordingState::Stopping: return "Stopping";
  }
  // Reached only by a value outside the enumerators, such as 7 cast to the type; the switch has no
  // default.
  return "Stopped";
}

std::string tray_tooltip(std::string_view name, const audio::CaptureStatus& capture) {
  std::string devices;
  for (std::size_t i = 0; i < capture.missing.size(); ++i) {
    // Names are joined by " and " throughout: three devices give "A and B and C".
    if (i > 0) devices += " and ";
    devices += capture.missing[i].device_name;
  }
  // Picks singular or plural wording. It is false for zero devices too, but both branches return
  // before using it when the list is empty.
  const bool one = capture.missing.size() == 1;
  std::string title(name);
  if (!capture.capturing) {
    title += " – Nothing is being captured";
    if (devices.empty()) return title + ". The recording goes on.";
    return title + ": " + devices + (one ? " is" : " are") + " disconnected. The recording goes on and takes " +
           (one ? "it" : "them") + " up again when " + (one ? "it returns." : "they return.");
  }
  if (devices.empty()) return title;
  // With "Mic" and "Speakers" missing while capture goes on, "Velmora" becomes "Velmora –
  // Recording without Mic and Speakers (disconnected); they are taken up again when they return."
  return title + " – Recording without " + devices + " (disconnected); " + (one ? "it is" : "they are") +
         " taken up again when " + (one ? "it returns." : "they return.");
}

platform::TrayMenu build_tray_menu(TrayRecordingState state, bool can_record) {
  using Item = platform::TrayMenuItem;
  platform::TrayMenu menu;
  auto& items = menu.items;
  auto action = [&](std::string_view id, const char* label) { items.push_back(Item::action(std::string(id), label)); };
  auto line = [&](const char* label) { items.push_back(Item::disabled(label)); };
  // Takes precedence over the state: even Recording or Paused gives no pause, resume or stop item
  // while this is false.
  if (!can_record) {
    line("\u23F3 Downloading transcription model...");
  } else {
    switch (state) {
      case TrayRecordingState::Stopped:
        // Uses the toggle id, so the click is resolved against the recording flag when the task
        // runs.
        action(kTrayToggleRecording, "Start Recording");
        break;
      case TrayRecordingState::Starting:
        line("\U0001F504 Starting Recording...");
        break;
      case TrayRecordingState::Recording:
        action(kTrayPauseRecording, "\u23F8 Pause Recording");
        action(kTrayStopRecording, "\u23F9 Stop Recording");
        break;
      case TrayRecordingState::Pausing:
        line("\u23F8 Pausing...");
        // Stop stays on offer while pausing or resuming is under way; Starting and Stopping show
        // only their disabled line.
        action(kTrayStopRecording, "\u23F9 Stop Recording");
        break;
      case TrayRecordingState::Paused:
        action(kTrayResumeRecording, "\u25B6 Resume Recording");
        action(kTrayStopRecording, "\u23F9 Stop Recording");
        break;
      case TrayRecordingState::Resuming:
        line("\u25B6 Resuming...");
        action(kTrayStopRecording, "\u23F9 Stop Recording");
        break;
      case TrayRecordingState::Stopping:
        line("\u23F9 Stopping...");
        break;
    }
  }
  // From here on the items are the same for every state, so opening the window, settings and
  // quitting stay reachable.
  items.push_back(Item::separator());
  action(kTrayOpenWindow, "Open Main Window");
  action(kTraySettings, "Settings");
  items.push_back(Item::separator());
  action(kTrayQuit, "Quit");
  return menu;
}

}  // namespace velmora::app
