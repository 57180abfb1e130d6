// What the import and the retranscription do alike once the audio is decoded: steps that
// turn an escaping exception into the road's text, speech detection with its progress,
// the segment statistics, the model choice, the split of long segments, the
// transcription loop and the transcript rows in one transaction. Texts, logs and
// progress values stay each road's own (`BatchRoad`).
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "audio/batch/batch_engine.h"
#include "audio/batch/batch_job.h"
#include "audio/batch/batch_recording.h"
#include "audio/batch/batch_services.h"
#include "audio/batch/transcript_records.h"
#include "audio/speech_segment.h"
#include "core/app_handle.h"
#include "database/app_state.h"
#include "database/pool.h"

namespace velmora::audio {

// The model used when neither the caller nor the settings name a Parakeet model.
inline constexpr const char* kDefaultBatchModel = "parakeet-tdt-0.6b-v3-int8";
// Redemption time of the whole-file speech detection.
inline constexpr std::uint32_t kBatchRedemptionMs = 2000;
// Segments shorter than this (0.1 s at 16 kHz) are not sent to the engine.
inline constexpr std::size_t kMinTranscribedSamples = 1'600;

// Runs `step` (which answers std::expected<T, std::string>); an exception escaping it
// becomes `failure_prefix` followed by its text.
template <class F>
auto guarded_step(std::string_view failure_prefix, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(failure_prefix) + e.what());
  } catch (...) {
    return std::unexpected(std::string(failure_prefix) + "unknown exception");
  }
}

// A progress percentage `base` + ⌊`percent` × 0.05⌋, the product in single precision.
std::uint32_t banded_progress(std::uint32_t base, std::uint32_t percent);

// Speech detection over the 16 kHz samples with the batch redemption time: the segments
// are placed in `samples` (`first_sample`, `end_sample`) and hold no copies of their
// own. `progress` hears each report (percentage, segments so far) and answers whether to
// go on; `stop` ends it within 10 s of audio. Errors: "VAD task panicked: {}" when the
// detector throws, else "VAD processing failed: {}" with the detector's error ("VAD
// processing cancelled" after a stop).
std::expected<std::vector<SpeechSegment>, std::string> detect_batch_speech(
    const BatchServices& services, std::span<const float> samples,
    const std::function<bool(std::uint32_t percent, std::size_t found)>& progress, std::stop_token stop = {});

// Logs "VAD detected {} speech segments (redemption_time=2000ms)" and, with segments,
// their statistics against `duration_seconds` and the first ten of them.
void log_speech_segments(const std::vector<SpeechSegment>& segments, double duration_seconds);

// A stretch of speech to transcribe: a view of the recording's 16 kHz samples (the
// recording outlives it) and its times.
struct SpeechPiece {
  std::span<const float> samples;
  double start_ms = 0.0;
  double end_ms = 0.0;
};

// The engine of one run, held for the run's road (see `BatchEngine::hold`) until this
// is dropped.
struct HeldBatchEngine {
  std::shared_ptr<BatchEngine> engine;
  BatchEngineHold hold;
};

// Takes the engine, holds it for `road` and makes the chosen model the loaded one:
// `model` when given, else the stored Parakeet model, else kDefaultBatchModel. Discovery
// and loading happen only when another model (or none) is loaded. Errors: "Parakeet
// engine not initialized", "App state not available", the query failure and the load
// failure in the road's words.
std::expected<HeldBatchEngine, std::string> engine_with_batch_model(
    BatchRoad road, const BatchEngineSource& engines, const std::optional<std::string>& model,
    const core::AppHandle& app);

// The segments placed in `recording` as the pieces to transcribe, in order: those above
// 400,000 samples replaced by their pieces (`silence_cuts`), nothing copied. Logs
// "Processing {} segments (after splitting)".
std::vector<SpeechPiece> split_long_segments(std::span<const float> recording,
                                             const std::vector<SpeechSegment>& segments);

// Hooks of the transcription loop: the road's cancellation check (an error ends the
// loop with it) and its progress event.
struct TranscriptionLoopHooks {
  std::function<std::expected<void, std::string>()> check_cancelled = {};
  std::function<void(std::uint32_t percent, const std::string& message)> progress = {};
};

// Transcribes the pieces one after another: the cancellation check and a progress
// report before each (the road's band: 25 + i/n × 55 or 30 + i/n × 50, single
// precision), short pieces skipped, empty texts dropped. A failure is "Parakeet
// transcription failed on segment {i}: {cause}" (i from 0). `engine` may be null only
// when there are no pieces.
std::expected<std::vector<TranscribedSegment>, std::string> transcribe_batch_segments(
    BatchRoad road, BatchEngine* engine, const std::vector<SpeechPiece>& pieces, const TranscriptionLoopHooks& hooks);

// What the transcription of a run gives the steps that store it: its records and the
// database they go to.
struct BatchTranscript {
  std::vector<TranscriptRecord> records;
  std::shared_ptr<database::AppState> state;
};

// The step from the placed speech to the records, the same for both roads: the pieces of
// `recording` (`split_long_segments`) transcribed by `engine` (`transcribe_batch_segments`,
// "transcribing" progress through `hooks`), the recording's samples freed, the last
// cancellation check, the road's "saving" report (import 85 "Creating meeting...",
// retranscription 80 "Saving transcripts..."), the records built and the database
// reached. Errors: the loop's, the cancellation, "App state not available".
std::expected<BatchTranscript, std::string> transcribe_to_records(BatchRoad road, BatchEngine* engine,
                                                                  BatchRecording& recording,
                                                                  const BatchStepHooks& hooks,
                                                                  const core::AppHandle& app);

// Stores `records` as rows of `meeting_id` in one BEGIN IMMEDIATE transaction, after the
// road's own first statement `before_rows` (its error text is passed on as it is).
// Errors: "DB error: {}", "Failed to start transaction: {}", "Failed to insert
// transcript: {}", "Failed to commit transaction: {}"; any failure rolls back.
std::expected<void, std::string> store_batch_rows(
    const database::SqlitePool& pool, const std::string& meeting_id, const std::vector<TranscriptRecord>& records,
    const std::function<std::expected<void, std::string>(database::Transaction&)>& before_rows);

// A meeting folder's JSON document as the batch roads write it: two-space indent, every
// object's keys in ascending order, no final line break, through a temporary file.
std::expected<void, std::string> write_sorted_json_atomically(const std::filesystem::path& path,
                                                              const core::Json& document);
// The same as the file `name` of the folder held open as `folder`.
std::expected<void, std::string> write_sorted_json_atomically(const core::HeldFolder& folder, std::string_view name,
                                                              const core::Json& document);

}  // namespace velmora::audio
