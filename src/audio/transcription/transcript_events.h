// The payloads of the live transcription events, and the failure of one chunk.
//
// `TranscriptUpdate` keeps its fields in declared order; every other payload is built
// key by key in alphabetical order. All these events go to every window.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/json.h"

namespace velmora::audio::transcription {

inline constexpr const char* kTranscriptUpdateEvent = "transcript-update";
inline constexpr const char* kSpeechDetectedEvent = "speech-detected";
inline constexpr const char* kTranscriptionProgressEvent = "transcription-progress";
inline constexpr const char* kTranscriptionErrorEvent = "transcription-error";
inline constexpr const char* kTranscriptionWarningEvent = "transcription-warning";
inline constexpr const char* kQueueCompleteEvent = "transcription-queue-complete";
inline constexpr const char* kChunkLossEvent = "transcript-chunk-loss-detected";

// Used when the engine reports no confidence (the Parakeet engine never does).
inline constexpr float kDefaultConfidence = 0.85f;

struct TranscriptUpdate {
  std::string text;          // trimmed, never empty
  std::string timestamp;     // wall clock of the emission, UTC "HH:MM:SS"
  std::string source = "Audio";
  std::uint64_t sequence_id = 0;
  double chunk_start_time = 0.0;  // seconds
  bool is_partial = false;
  float confidence = kDefaultConfidence;
  double audio_start_time = 0.0;
  double audio_end_time = 0.0;
  double duration = 0.0;

  bool operator==(const TranscriptUpdate&) const = default;
};

core::Json to_json(const TranscriptUpdate& update);
// Reads a `transcript-update` payload back: an object (keys in any order, unknown keys
// ignored) or an array of exactly the ten values in field order. The error names the
// first missing or mistyped field.
std::expected<TranscriptUpdate, std::string> transcript_update_from_json(const core::Json& json);

// The failure of one chunk in the worker.
struct AudioTooShort {
  std::uint64_t samples = 0;
  std::uint64_t minimum = 0;
};
struct EngineFailed {
  std::string message;
};
using TranscriptionError = std::variant<AudioTooShort, EngineFailed>;

// "Audio too short: {} samples (minimum {})" / "Transcription engine failed: {}".
std::string display_text(const TranscriptionError& error);

core::Json speech_detected_payload();
// `progress_percentage` = completed / queued * 100 cut toward zero (100 when nothing is queued).
std::uint32_t progress_percentage(std::uint64_t completed, std::uint64_t queued);
core::Json progress_payload(std::uint32_t worker_id, std::uint64_t completed, std::uint64_t queued);
// The engine could not be set up: actionable.
core::Json setup_error_payload(const std::string& error);
// One chunk failed: not actionable; `error` is the chunk's error text.
core::Json chunk_error_payload(const std::string& error);
core::Json queue_complete_payload(std::uint64_t total_chunks);
core::Json chunk_loss_payload(std::uint64_t queued, std::uint64_t completed);

}  // namespace velmora::audio::transcription
