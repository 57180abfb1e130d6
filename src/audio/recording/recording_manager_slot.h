// The process-wide slot of the active recording manager.
//
// The start sequences of recording control put the manager there after a successful
// `RecordingManager::start`; the stop sequence takes it out (into `stopping_manager()`,
// below) and hands it to the final save. Everything else that needs the running recording (pause, resume, the state
// queries, device reconnection, the tray, the transcript listener) locks the slot to
// reach it and keeps the lock only for short work. Lock order: the slot first, then any
// lock inside the manager (its transcript history, for one).
//
// Usage: `auto slot = RECORDING_MANAGER.lock(); if (*slot) (*slot)->...;` to use it,
// `RECORDING_MANAGER.set(std::move(manager))` to fill it, `RECORDING_MANAGER.take()`
// to empty it (the taken manager is destroyed when its pointer goes). Files that touch
// the manager itself include "audio/recording/recording_manager.h".
#pragma once

#include <memory>
#include <mutex>

#include "core/guarded.h"

namespace velmora::audio {

class RecordingManager;

// Destroys a manager (defined beside it, so this header needs only its name).
struct RecordingManagerDeleter {
  void operator()(RecordingManager* manager) const;
};

// The one owner of a recording manager: `RecordingManager::create` makes it.
using RecordingManagerPtr = std::unique_ptr<RecordingManager, RecordingManagerDeleter>;

// A timed lock, so that the program's exit can give up on a slot held too long.
using RecordingManagerSlot = core::Guarded<RecordingManagerPtr, std::timed_mutex>;

// The slot object. Never destroyed: a recording still in the slot when the process exits
// is not torn down during the destruction of static objects (the logger may be gone).
inline RecordingManagerSlot& recording_manager_slot() {
  static auto* slot = new RecordingManagerSlot();
  return *slot;
}

// The active recording manager, or empty when no recording runs.
inline RecordingManagerSlot& RECORDING_MANAGER = recording_manager_slot();

// The manager of a recording whose stop is under way, or empty. The stop moves the
// manager here out of `RECORDING_MANAGER` (holding both locks, that one first) and takes
// it out again once the meeting folder has been finalised; meanwhile the stop alone uses
// it, without the lock, and the program's exit locks the slot to reach the audio its
// saver still holds. Never destroyed, as the other slot.
inline RecordingManagerSlot& stopping_manager() {
  static auto* slot = new RecordingManagerSlot();
  return *slot;
}

}  // namespace velmora::audio
