/*
 * Carries a whole-file transcription from placed speech to stored rows. Speech is detected, a
 * model is loaded and held, long segments are cut at silences, the pieces are transcribed one
 * after another, and the records are inserted in a single transaction. Both roads share these
 * steps and differ in progress values, messages and how much they log. Segments and pieces merely
 * refer to the recording's samples, so the samples have to stay in place until the last piece is
 * transcribed. Failures travel as error texts, and cancellation comes in through the hooks.
 */
#include "audio/batch/batch_transcription.h"

#include <algorithm>

#include <fmt/format.h>

#include "audio/batch/segment_split.h"
#include "audio/vad/batch_detection.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/unicode.h"
#include "database/app_state.h"
#include "database/row_decode.h"

namespace velmora::audio {
namespace {

constexpr const char* kBatchTranscriptionTarget = "app_lib::audio::common";
// A fixed figure used in log lines; the engine returns text without any score.
constexpr float kConfidence = 0.9f;
// Counted in bytes, not characters, so the cut is moved to a code point boundary to keep the
// logged text valid UTF-8.
constexpr std::size_t kLoggedTextBytes = 80;

std::string shown(const std::optional<std::string>& value) { return value ? *value : std::string("none"); }

// The stored Parakeet model, kDefaultBatchModel, or the road's error.
std::expected<std::string, std::string> configured_model(BatchRoad road, const core::AppHandle& app) {
  // Both roads read the same setting. This flag changes just the logging and the prefix of a query
  // error.
  const bool retranscription = road == BatchRoad::Retranscription;
  if (retranscription) VL_DEBUG(kBatchTranscriptionTarget, "Getting configured Parakeet model from database...");
  auto state = app.state.get<database::AppState>();
  if (!state) {
    if (retranscription) VL_ERROR(kBatchTranscriptionTarget, "App state not available");
    return std::unexpected(std::string("App state not available"));
  }
  const std::string query_failed = retranscription ? "Failed to query transcript config: " : "Failed to query config: ";
  auto row = state->pool().fetch_optional("SELECT provider, model FROM transcript_settings WHERE id = '1'");
  // Both start as successful empty strings, so that when there is no row the failure test below
  // finds no decoding error.
  std::expected<std::string, database::DatabaseError> provider = std::string();
  std::expected<std::string, database::DatabaseError> model = std::string();
  if (row && *row) {
    provider = database::decode_text(**row, "provider");
    model = database::decode_text(**row, "model");
  }
  // Picks the first failure in the order query, provider, model. Past this test the query result
  // and both columns can be read without further checks.
  const std::optional<database::DatabaseError> failure =
      !row ? std::optional(row.error())
           : !provider ? std::optional(provider.error()) : !model ? std::optional(model.error()) : std::nullopt;
  if (failure) {
    if (retranscription) VL_ERROR(kBatchTranscriptionTarget, "{}{}", query_failed, failure->text());
    return std::unexpected(query_failed + failure->text());
  }
  // No stored row is an ordinary case and not an error: the default model is used.
  if (!*row) {
    if (retranscription) VL_WARN(kBatchTranscriptionTarget, "No transcript config found, using default Parakeet model");
    return std::string(kDefaultBatchModel);
  }
  if (retranscription) VL_INFO(kBatchTranscriptionTarget, "Found transcript config: provider={}, model={}", *provider, *model);
  // The stored model name counts only when it belongs to this provider, spelled exactly so. A name
  // saved for another provider would mean nothing to this engine.
  if (*provider == "parakeet") return *model;
  if (retranscription) VL_WARN(kBatchTranscriptionTarget, "Configured provider is not Parakeet, using default model");
  return std::string(kDefaultBatchModel);
}

}  // namespace

std::uint32_t banded_progress(std::uint32_t base, std::uint32_t percent) {
  // Squeezes 0 to 100 percent into five points above the base and drops the fraction. With base
  // 25, 50 percent gives 2.5, cut to 2, so 27 is reported, and 100 percent gives 30, where the
  // import's transcription band begins.
  return base + static_cast<std::uint32_t>(static_cast<float>(percent) * 0.05f);
}

std::expected<std::vector<SpeechSegment>, std::string> detect_batch_speech(
    const BatchServices& services, std::span<const float> samples,
    const std::function<bool(std::uint32_t percent, std::size_t found)>& progress, std::stop_token stop) {
  std::expected<std::vector<SpeechSegment>, std::string> detected;
  // Covers making the classifier as well as the detection, so a standard exception from either
  // becomes an error text instead of leaving the function.
  try {
    std::unique_ptr<vad::FrameClassifier> classifier = services.classifier ? services.classifier() : nullptr;
    detected = vad::place_speech_segments(samples, kBatchRedemptionMs, progress, std::move(classifier), stop);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("VAD task panicked: ") + e.what());
  }
  if (!detected) return std::unexpected("VAD processing failed: " + detected.error());
  return detected;
}

void log_speech_segments(const std::vector<SpeechSegment>& segments, double duration_seconds) {
  VL_INFO(kBatchTranscriptionTarget, "VAD detected {} speech segments (redemption_time={}ms)", segments.size(), kBatchRedemptionMs);
  // With no segments the average below would divide by zero.
  if (segments.empty()) return;
  double total = 0.0, shortest = 0.0, longest = 0.0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const double length = segments[i].end_ms - segments[i].start_ms;
    total += length;
    // The first segment seeds both extremes. Starting from the initial 0.0 would keep the minimum
    // at 0 whatever the lengths are.
    shortest = i == 0 ? length : std::min(shortest, length);
    longest = i == 0 ? length : std::max(longest, length);
  }
  const double speech_seconds = total / 1000.0;
  // For example, segments of 2000 ms and 4000 ms in a 60 s file give an average of 3000 ms, 6.0 s
  // of speech and 10%.
  VL_INFO(kBatchTranscriptionTarget, "VAD segment stats: avg={:.0f}ms, min={:.0f}ms, max={:.0f}ms, total_speech={:.1f}s/{:.1f}s ({:.0f}%)",
          total / static_cast<double>(segments.size()), shortest, longest, speech_seconds, duration_seconds,
          speech_seconds / duration_seconds * 100.0);
  // Lists at most ten segments to keep the log short; with 12 segments, the line after the loop
  // reports 2 more.
  for (std::size_t i = 0; i < segments.size() && i < 10; ++i) {
    const SpeechSegment& s = segments[i];
    VL_DEBUG(kBatchTranscriptionTarget, "  Segment {}: {:.0f}ms-{:.0f}ms ({:.0f}ms, {} samples)", i, s.start_ms,
             s.end_ms, s.end_ms - s.start_ms, s.end_sample - s.first_sample);
  }
  if (segments.size() > 10) VL_DEBUG(kBatchTranscriptionTarget, "  ... and {} more segments", segments.size() - 10);
}

std::expected<HeldBatchEngine, std::string> engine_with_batch_model(BatchRoad road, const BatchEngineSource& engines,
                                                                    const std::optional<std::string>& model,
                                                                    const core::AppHandle& app) {
  const bool retranscription = road == BatchRoad::Retranscription;
  std::shared_ptr<BatchEngine> engine = engines ? engines() : nullptr;
  if (!engine) return std::unexpected(std::string("Parakeet engine not initialized"));

  std::string chosen;
  // A model named by the caller wins, and the settings are then not read at all, so a database
  // failure cannot stop such a run.
  if (model) {
    chosen = *model;
  } else {
    auto configured = configured_model(road, app);
    if (!configured) return std::unexpected(configured.error());
    chosen = std::move(*configured);
  }
  // Held before the model is looked at: from here on no one else's end unloads it.
  HeldBatchEngine held{engine, engine->hold(retranscription ? "a retranscription" : "an audio import", chosen)};

  const std::optional<std::string> current = engine->current_model();
  // The hold is returned in this case too: the model is already there, but it must stay loaded for
  // the whole run.
  if (current && *current == chosen) {
    if (retranscription) VL_INFO(kBatchTranscriptionTarget, "Parakeet model '{}' already loaded", chosen);
    return held;
  }
  VL_INFO(kBatchTranscriptionTarget, "Loading Parakeet model '{}' (current: {})", chosen, shown(current));
  if (retranscription) VL_INFO(kBatchTranscriptionTarget, "Discovering available Parakeet models...");
  // A failed discovery is logged and passed over, since the load that follows decides whether the
  // model can be used.
  if (auto discovered = engine->discover(); !discovered) {
    if (retranscription) {
      VL_WARN(kBatchTranscriptionTarget, "Error during Parakeet model discovery (continuing anyway): {}", discovered.error());
    } else {
      VL_WARN(kBatchTranscriptionTarget, "Model discovery error (continuing): {}", discovered.error());
    }
  }
  // Returning the error destroys the local hold, so a failed start does not go on marking the
  // engine as used.
  if (auto loaded = engine->load(chosen); !loaded) {
    const std::string message = retranscription
                                    ? fmt::format("Failed to load Parakeet model '{}': {}", chosen, loaded.error())
                                    : fmt::format("Failed to load model '{}': {}", chosen, loaded.error());
    VL_ERROR(kBatchTranscriptionTarget, "{}", message);
    return std::unexpected(message);
  }
  if (retranscription) VL_INFO(kBatchTranscriptionTarget, "Parakeet model '{}' loaded successfully", chosen);
  return held;
}

std::vector<SpeechPiece> split_long_segments(std::span<const float> recording,
                                             const std::vector<SpeechSegment>& segments) {
  std::vector<SpeechPiece> pieces;
  pieces.reserve(segments.size());
  for (const SpeechSegment& segment : segments) {
    // Both ends are clamped to the recording. With 100 samples, a segment from 90 to 120 becomes
    // 10 samples from 90, and one from 120 to 130 becomes an empty piece at 100. The unsigned
    // subtraction relies on the end not lying before the start.
    const std::size_t first = std::min(segment.first_sample, recording.size());
    const std::span<const float> audio =
        recording.subspan(first, std::min(segment.end_sample, recording.size()) - first);
    // A segment exactly at the limit is still kept whole, with its own times.
    if (audio.size() <= kMaxUnsplitSegmentSamples) {
      pieces.push_back({audio, segment.start_ms, segment.end_ms});
      continue;
    }
    VL_DEBUG(kBatchTranscriptionTarget, "Splitting large segment ({:.0f}ms, {} samples) at silence boundaries",
             segment.end_ms - segment.start_ms, audio.size());
    const std::vector<SegmentCut> cuts = silence_cuts(audio, segment.start_ms, segment.end_ms);
    VL_DEBUG(kBatchTranscriptionTarget, "Split into {} sub-segments", cuts.size());
    // Cut positions count from the start of this segment's audio, while the cut times are already
    // on the recording's timeline, so the times are taken over as they are.
    for (const SegmentCut& cut : cuts)
      pieces.push_back({audio.subspan(cut.from, cut.to - cut.from), cut.start_ms, cut.end_ms});
  }
  VL_INFO(kBatchTranscriptionTarget, "Processing {} segments (after splitting)", pieces.size());
  return pieces;
}

std::expected<std::vector<TranscribedSegment>, std::string> transcribe_batch_segments(
    BatchRoad road, BatchEngine* engine, const std::vector<SpeechPiece>& segments,
    const TranscriptionLoopHooks& hooks) {
  // Start and width of the road's progress band. For the second of four pieces the share is a
  // quarter: an import reports 30 + 12 = 42 and a retranscription 25 + 13 = 38, fractions dropped.
  // The value describes the pieces already passed, so the end of the band, 80 on both roads, is
  // not reported from here.
  const std::uint32_t base = road == BatchRoad::Import ? 30 : 25;
  const float span = road == BatchRoad::Import ? 50.0f : 55.0f;
  const std::size_t n = segments.size();
  std::vector<TranscribedSegment> kept;
  for (std::size_t i = 0; i < n; ++i) {
    // Asked before each piece, so a cancel waits at most for the transcription in progress. An
    // unset hook means the loop cannot be cancelled.
    if (hooks.check_cancelled) {
      if (auto go_on = hooks.check_cancelled(); !go_on) return std::unexpected(go_on.error());
    }
    const SpeechPiece& segment = segments[i];
    const double seconds = (segment.end_ms - segment.start_ms) / 1000.0;
    if (hooks.progress) {
      const float share = static_cast<float>(i) / static_cast<float>(n) * span;
      hooks.progress(base + static_cast<std::uint32_t>(share),
                     fmt::format("Transcribing segment {} of {} ({:.1f}s)...", i + 1, n, seconds));
    }
    // Tested after the progress report, so skipped pieces still count in the numbering the user
    // sees.
    if (segment.samples.size() < kMinTranscribedSamples) {
      VL_DEBUG(kBatchTranscriptionTarget, "Skipping short segment {} with {} samples", i, segment.samples.size());
      continue;
    }
    // The piece is a view into the recording and the engine takes a vector of its own, so one
    // piece at a time is copied.
    auto text = engine->transcribe(std::vector<float>(segment.samples.begin(), segment.samples.end()));
    // One failed piece ends the whole run, and the texts gathered so far are discarded with it.
    if (!text) return std::unexpected(fmt::format("Parakeet transcription failed on segment {}: {}", i, text.error()));
    // Trimming serves just this test for blank text; what is kept below is the text as the engine
    // gave it.
    if (core::trim_unicode_white_space(*text).empty()) {
      VL_DEBUG(kBatchTranscriptionTarget, "Segment {}/{}: {:.1f}s — empty transcription", i + 1, n, seconds);
      continue;
    }
    // Logged before the next statement moves the text away.
    VL_DEBUG(kBatchTranscriptionTarget, "Segment {}/{}: {:.1f}s, conf={:.2f}, text='{}'", i + 1, n, seconds, kConfidence,
             core::cut_at_code_point_boundary(*text, kLoggedTextBytes));
    kept.push_back(TranscribedSegment{.text = std::move(*text), .start_ms = segment.start_ms, .end_ms = segment.end_ms});
  }
  VL_INFO(kBatchTranscriptionTarget, "Transcription complete: {} segments transcribed out of {}, avg confidence: {:.2f}", kept.size(), n,
          kept.empty() ? 0.0f : kConfidence);
  return kept;
}

std::expected<BatchTranscript, std::string> transcribe_to_records(BatchRoad road, BatchEngine* engine,
                                                                  BatchRecording& recording,
                                                                  const BatchStepHooks& hooks,
                                                                  const core::AppHandle& app) {
  // The pieces exist as a temporary that is gone when this statement ends, so no view into the
  // samples is left when they are freed below. Both hooks must be set here: the progress wrapper
  // and the later check call them without testing, and calling an empty std::function throws.
  auto transcribed = transcribe_batch_segments(
      road, engine, split_long_segments(recording.samples, recording.segments),
      {.check_cancelled = hooks.check_cancelled,
       .progress = [&](std::uint32_t p, const std::string& message) { hooks.progress("transcribing", p, message); }});
  if (!transcribed) return std::unexpected(transcribed.error());
  // Swapping with an empty vector gives the memory back, where clear would keep the capacity. An
  // hour at 16 kHz is 57.6 million floats, about 230 MB.
  std::vector<float>().swap(recording.samples);  // transcribed: not needed any more
  // The last check: from here on the run is not cancelled.
  if (auto go_on = hooks.check_cancelled(); !go_on) return std::unexpected(go_on.error());
  if (road == BatchRoad::Import) {
    hooks.progress("saving", 85, "Creating meeting...");
  } else {
    hooks.progress("saving", 80, "Saving transcripts...");
  }
  BatchTranscript transcript{build_transcript_records(*transcribed), app.state.get<database::AppState>()};
  if (!transcript.state) return std::unexpected(std::string("App state not available"));
  return transcript;
}

std::expected<void, std::string> store_batch_rows(
    const database::SqlitePool& pool, const std::string& meeting_id, const std::vector<TranscriptRecord>& records,
    const std::function<std::expected<void, std::string>(database::Transaction&)>& before_rows) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected("DB error: " + connection.error().text());
  // An immediate transaction takes SQLite's write lock at the start, so a competing writer shows
  // up here and not halfway through the rows.
  auto tx = database::Transaction::begin(std::move(*connection), database::TransactionMode::Immediate);
  if (!tx) return std::unexpected("Failed to start transaction: " + tx.error().text());
  // Work the caller wants committed together with the rows, such as changes that must precede
  // them. Its error is passed on without a prefix, unlike the others here.
  if (before_rows) {
    if (auto done = before_rows(*tx); !done) return std::unexpected(done.error());
  }
  for (const TranscriptRecord& record : records) {
    // Values are bound by position, so the arguments must stay in the order of the column list.
    auto inserted = (*tx)->execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration)\n"
        "             VALUES (?, ?, ?, ?, ?, ?, ?)",
        record.id, meeting_id, record.text, record.timestamp, record.audio_start_time, record.audio_end_time,
        record.duration);
    if (!inserted) return std::unexpected("Failed to insert transcript: " + inserted.error().text());
  }
  // Reached only after all inserts have succeeded; each earlier return leaves before anything is
  // committed.
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected("Failed to commit transaction: " + committed.error().text());
  }
  return {};
}

std::expected<void, std::string> write_sorted_json_atomically(const std::filesystem::path& path,
                                                              const core::Json& document) {
  // Sorted keys and a fixed indent of 2 make equal documents produce equal text. The atomic write
  // keeps a reader from seeing a half-written file.
  if (auto written = core::write_file_atomically(path, core::dump_json_sorted(document, 2), core::kPrivateFileMode);
      !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

std::expected<void, std::string> write_sorted_json_atomically(const core::HeldFolder& folder, std::string_view name,
                                                              const core::Json& document) {
  // Same text and file mode as the overload above, so both ways of naming the target give the same
  // file.
  if (auto written = folder.write_file_atomically(name, core::dump_json_sorted(document, 2), core::kPrivateFileMode);
      !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

}  // namespace velmora::audio
