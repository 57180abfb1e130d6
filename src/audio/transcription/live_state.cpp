/*
 * Keeps the values that live transcription shares across threads, each as a function-local static
 * built on its first use. The flag, the task slot and the language sit behind a `core::Guarded`
 * lock, while the speech flag and the sequence counter are bare atomics that callers change
 * through the returned reference. The worker reads and sets both atomics for each chunk that
 * yields text.
 */
#include "audio/transcription/live_state.h"

#include <utility>

#include "core/log.h"

namespace velmora::audio::transcription {
namespace {

constexpr const char* kLiveStateTarget = "app_lib::audio::transcription::worker";

core::Guarded<bool>& live_processing_flag() {
  static core::Guarded<bool> flag(false);
  return flag;
}

core::Guarded<std::optional<TranscriptionTask>>& transcription_task_slot() {
  static core::Guarded<std::optional<TranscriptionTask>> slot;
  return slot;
}

core::Guarded<std::string>& language_slot() {
  static core::Guarded<std::string> language(std::string("auto-translate"));
  return language;
}

}  // namespace

LiveProcessingFlagGuard lock_live_processing_flag() { return live_processing_flag().lock(); }

TranscriptionTaskGuard lock_transcription_task() { return transcription_task_slot().lock(); }

std::atomic<bool>& speech_detected_emitted() {
  static std::atomic<bool> emitted{false};
  return emitted;
}

// Clears only the speech flag; the sequence counter keeps its value.
void reset_speech_detected() {
  speech_detected_emitted().store(false);
  VL_INFO(kLiveStateTarget, "🔍 SPEECH_DETECTED_EMITTED reset to: {}", speech_detected_emitted().load());
}

std::atomic<std::uint64_t>& transcript_sequence() {
  static std::atomic<std::uint64_t> sequence{0};
  return sequence;
}

std::expected<void, std::string> set_language_preference(std::string language) {
  VL_INFO(kLiveStateTarget, "Setting language preference to: {}", language);
  // The move empties `language`, so the log line has to come first.
  language_slot().set(std::move(language));
  return {};
}

std::string language_preference() { return language_slot().get(); }

}  // namespace velmora::audio::transcription
