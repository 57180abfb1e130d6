/*
 * Clears the per-recording state when a recording stops, through a listener whose registration is
 * kept in the app's managed state.
 */
#include "background_recorder/recording_end.h"

#include <memory>

#include "audio/recording/recording_stop_listeners.h"
#include "background_recorder/meeting_detector.h"
#include "background_recorder/recording_control.h"

namespace velmora::background_recorder {
namespace {

// Managed state: the registration with recording control, ended with the state.
struct RecordingStopFollowing {
  audio::RecordingStopListening listening;
};

}  // namespace

void forget_ended_recording(BackgroundRecorderState& state) {
  cancel_pending_auto_stop(state, "recording stopped");
  state.detected_recording_key.set(std::nullopt);
  state.recording_started_at.set(std::nullopt);
  state.last_reminder_at.set(std::nullopt);
  state.meeting_seen_during_recording.set(false);
}

void follow_recording_stops(core::AppHandle& app) {
  auto state = app.state.get<BackgroundRecorderState>();
  // The managed registration is itself the mark that following has begun, so it is looked up
  // before a listener is made.
  if (!state || app.state.get<RecordingStopFollowing>()) return;
  auto following = std::make_shared<RecordingStopFollowing>();
  following->listening =
      recording_control_of(app)->listen_for_stops([weak = std::weak_ptr<BackgroundRecorderState>(state)] {
        if (auto state = weak.lock()) forget_ended_recording(*state);
      });
  app.state.try_manage(std::move(following));
}

}  // namespace velmora::background_recorder
