/*
 * Carries transcript updates into the history of a recording manager. Each payload is first read
 * into a segment, which then goes to the manager in `RECORDING_MANAGER` or, when that slot is
 * empty, to the one a stop has put in a second guarded slot. The listener's identifier lives in a
 * guarded slot of its own.
 */
#include "audio/recording/transcript_listener.h"

#include <exception>
#include <utility>

#include "audio/recording/recording_manager.h"
#include "audio/recording/recording_manager_slot.h"
#include "audio/transcription/transcript_events.h"
#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kTranscriptListenerTarget = "app_lib::audio::recording_saver";

// The manager a stop holds while it waits for the live transcription; not owning.
core::Guarded<RecordingManager*>& late_transcripts_manager() {
  // Allocated once and never destroyed, so a late listener call still finds a valid lock while
  // static objects are being destroyed.
  static auto* slot = new core::Guarded<RecordingManager*>(nullptr);
  return *slot;
}

}  // namespace

std::expected<TranscriptFileSegment, std::string> transcript_segment_from_update(const core::Json& payload) {
  auto update = transcription::transcript_update_from_json(payload);
  if (!update) return std::unexpected(update.error());
  TranscriptFileSegment segment;
  // The id depends on the sequence number alone: every update numbered 7 becomes "seg_7".
  segment.id = "seg_" + std::to_string(update->sequence_id);
  segment.text = std::move(update->text);
  segment.audio_start_time = update->audio_start_time;
  segment.audio_end_time = update->audio_end_time;
  segment.duration = update->duration;
  segment.display_time = std::move(update->timestamp);
  segment.confidence = update->confidence;
  segment.sequence_id = update->sequence_id;
  return segment;
}

void on_transcript_update(const core::Json& payload) {
  try {
    auto segment = transcript_segment_from_update(payload);
    if (!segment) return;
    auto slot = RECORDING_MANAGER.lock();
    if (*slot) {
      (*slot)->record_transcript_segment(std::move(*segment));
      return;
    }
    // `slot` is still locked here, which keeps the lock order. The guard `stopping` is held
    // through the call, so the pointer cannot be cleared while the manager is in use.
    auto stopping = late_transcripts_manager().lock();
    if (*stopping) (*stopping)->record_transcript_segment(std::move(*segment));
  } catch (const std::exception& e) {
    // Listeners run on the emitting thread; nothing may escape to it.
    VL_ERROR(kTranscriptListenerTarget, "Failed to record transcript update: {}", e.what());
  }
}

void take_late_transcripts(RecordingManager& manager) { late_transcripts_manager().set(&manager); }

// Clearing the slot needs the lock that a running update holds, so this waits for that update to
// finish.
void end_late_transcripts() { late_transcripts_manager().set(nullptr); }

namespace {
core::Guarded<std::optional<core::EventSink::ListenerId>>& transcript_listener_id() {
  static auto* id = new core::Guarded<std::optional<core::EventSink::ListenerId>>();
  return *id;
}
}  // namespace

TranscriptListenerIdGuard lock_transcript_listener_id() { return transcript_listener_id().lock(); }

void register_transcript_update_listener(core::AppHandle& app) {
  auto id = app.events->listen("transcript-update", on_transcript_update);
  *lock_transcript_listener_id() = id;
  VL_INFO("app_lib::audio::recording_commands",
          "✅ Transcript-update event listener registered for live beta history persistence");
}

}  // namespace velmora::audio

