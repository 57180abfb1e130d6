/*
 * Runs live transcription as two threads joined by a bounded channel: the task thread counts and
 * forwards audio chunks, and one worker thread transcribes them and emits the results. Each chunk
 * passes from `run_transcription_task` through `run_transcription_worker` to `process_chunk`,
 * which ends in `publish_text` and `complete_chunk` unless the chunk is skipped. The two threads
 * share `WorkerCounters`, and comparing its totals after the join reveals lost chunks. The order
 * of shutdown matters: close the channel, join the worker, then read its outcome and compare the
 * counts.
 */
#include "audio/transcription/worker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_processing.h"
#include "audio/transcription/transcript_events.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/time_format.h"
#include "core/unicode.h"

namespace velmora::audio::transcription {
namespace {

constexpr const char* kWorkerTarget = "app_lib::audio::transcription::worker";
constexpr std::uint32_t kLiveSampleRate = 16'000;
// Used only as the minimum quoted in the `AudioTooShort` text. The test itself is for an empty
// buffer, so a chunk of 10 samples still goes to the engine.
constexpr std::uint64_t kEmptyAudioMinimum = 1'600;
constexpr int kStragglerChecks = 10;

// Drops the result of the send, so a failed event changes neither the counting nor the flow of
// chunks. A context without an event sink is allowed.
void emit_quietly(const LiveContext& context, const char* event, const core::Json& payload) {
  if (context.events) (void)context.events->emit(event, payload);
}

// Steps 7 and 8 of a chunk that produced text (possibly empty).
void publish_text(std::uint32_t worker_id, const LiveContext& context, const AudioChunk& chunk, double duration,
                  const std::string& text) {
  VL_INFO(kWorkerTarget, "🔍 Worker {} transcription result: {} chars, confidence={}, partial={}, threshold={:.2}",
          worker_id, text.size(), "N/A", false, 0.00);
  // Text that was only white space arrives here empty after trimming. It uses up no sequence
  // number and does not set the speech flag, but the caller still counts the chunk as completed.
  if (text.empty()) return;
  VL_INFO(kWorkerTarget, "✅ Worker {} transcribed {} chars (confidence: {}, partial: {})", worker_id, text.size(), "N/A",
          false);

  // The separate load and store are enough because a single worker thread runs this code; with
  // several workers, two could both see false and emit the event twice.
  const bool already = speech_detected_emitted().load();
  VL_INFO(kWorkerTarget, "🔍 Checking speech-detected flag: current={}, will_emit={}", already, !already);
  if (!already) {
    // Set before the send, so a failed send is logged but not tried again until
    // `reset_speech_detected` clears the flag.
    speech_detected_emitted().store(true);
    // Without a sink, the default-constructed `std::expected` holds success, so the success branch
    // is taken.
    auto sent = context.events ? context.events->emit(kSpeechDetectedEvent, speech_detected_payload())
                               : std::expected<void, std::string>{};
    if (sent) {
      VL_INFO(kWorkerTarget, "🎤 ✅ First speech detected - successfully emitted speech-detected event");
    } else {
      VL_ERROR(kWorkerTarget, "🎤 ❌ Failed to emit speech-detected event: {}", sent.error());
    }
  } else {
    VL_INFO(kWorkerTarget, "🔍 Speech already detected in this session, not re-emitting");
  }

  TranscriptUpdate update;
  update.text = text;
  // `fetch_add` returns the value before the increment, so the first update gets 0. The number is
  // taken before the send, so an update that fails to go out leaves a gap in the sequence.
  update.sequence_id = transcript_sequence().fetch_add(1);
  update.timestamp = core::format_utc(context.clock->now(), "%H:%M:%S");
  // Both start fields hold the chunk's own timestamp, and the end is derived from it: a chunk at
  // 12.0 s lasting 2.5 s ends at 14.5 s.
  update.chunk_start_time = chunk.timestamp;
  update.audio_start_time = chunk.timestamp;
  update.duration = duration;
  update.audio_end_time = update.audio_start_time + duration;
  if (context.events) {
    if (auto sent = context.events->emit(kTranscriptUpdateEvent, to_json(update)); !sent) {
      VL_ERROR(kWorkerTarget, "Worker {}: Failed to emit transcript update: {}", worker_id, sent.error());
    }
  }
}

void complete_chunk(std::uint32_t worker_id, const LiveContext& context, WorkerCounters& counters, bool logged) {
  // `fetch_add` returns the old count, so 1 is added to include this chunk. The dispatcher raises
  // `chunks_queued` before it sends, so the value loaded next already covers this chunk.
  const std::uint64_t completed = counters.chunks_completed.fetch_add(1) + 1;
  const std::uint64_t queued = counters.chunks_queued.load();
  // Logs at every fifth completion, and also for chunks whose start was logged. The progress event
  // below goes out for each call regardless.
  if (completed % 5 == 0 || logged) {
    const double percent =
        static_cast<double>(completed) / static_cast<double>(std::max<std::uint64_t>(queued, 1)) * 100.0;
    VL_INFO(kWorkerTarget, "Worker {}: Progress {}/{} chunks ({:.1f}%)", worker_id, completed, queued, percent);
  }
  emit_quietly(context, kTranscriptionProgressEvent, progress_payload(worker_id, completed, queued));
}

// One chunk, steps 3 to 9.
void process_chunk(std::uint32_t worker_id, const LiveContext& context, WorkerCounters& counters,
                   TranscriptionEngine& engine, AudioChunk chunk, bool logged) {
  // Checked anew for each chunk, because the model's state can change during a recording. The
  // skipped chunk is still counted, otherwise the final comparison would report it as lost; no
  // progress event is sent for it.
  if (!engine.is_model_loaded()) {
    VL_WARN(kWorkerTarget, "⚠️ Worker {}: Model unloaded, but continuing to preserve chunk {}", worker_id, chunk.chunk_id);
    counters.chunks_completed.fetch_add(1);
    return;
  }

  // Taken from the original samples and rate, before they are moved or resampled: 40,000 samples
  // at 16,000 Hz give 2.5 s. A rate of 0 gives 0 instead of a division by zero.
  const double duration =
      chunk.sample_rate == 0 ? 0.0 : static_cast<double>(chunk.samples.size()) / static_cast<double>(chunk.sample_rate);
  // At the engine's own rate the buffer is moved, not copied, which leaves `chunk.samples`
  // unusable. Code after this point may use only the other members, such as `chunk_id` and
  // `timestamp`.
  std::vector<float> samples = chunk.sample_rate == kLiveSampleRate
                                   ? std::move(chunk.samples)
                                   : resample_audio(chunk.samples, chunk.sample_rate, kLiveSampleRate);

  std::optional<TranscriptionError> failure;
  std::string text;
  if (samples.empty()) {
    VL_WARN(kWorkerTarget, "Audio chunk {} is empty, skipping transcription", chunk.chunk_id);
    failure = AudioTooShort{0, kEmptyAudioMinimum};
  } else {
    double energy = 0.0;
    // Mean of the squared samples, used only in the log line: samples 0.5 and -0.5 give 0.25. The
    // division cannot be by zero, since an empty buffer took the other branch.
    for (float s : samples) energy += static_cast<double>(s) * static_cast<double>(s);
    energy /= static_cast<double>(samples.size());
    VL_INFO(kWorkerTarget, "Processing speech audio chunk {} with {} samples (energy: {:.6f})", chunk.chunk_id,
            samples.size(), energy);
    const auto started = std::chrono::steady_clock::now();
    // The buffer is given away here, so its size and energy had to be logged beforehand.
    auto result = engine.transcribe(std::move(samples));
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!result) {
      VL_ERROR(kWorkerTarget, "Parakeet transcription failed for chunk {}: {}", chunk.chunk_id, result.error());
      failure = EngineFailed{result.error()};
      // An engine failure sends two events: this error with a structured payload, and further down
      // a warning that carries only the message string.
      emit_quietly(context, kTranscriptionErrorEvent, chunk_error_payload(display_text(*failure)));
    } else {
      text = std::string(core::trim_unicode_white_space(*result));
      // What was said stays out of the log files, which outlive the meeting: its length
      // and the time it took are enough to follow a recording.
      if (!text.empty()) {
        VL_INFO(kWorkerTarget, "Parakeet transcription complete for chunk {}: {} chars in {:.0f} ms", chunk.chunk_id,
                text.size(), elapsed_ms);
      }
    }
  }

  if (failure) {
    const std::string message = display_text(*failure);
    // An empty chunk is counted and then left, with no warning or progress event for the windows.
    if (std::holds_alternative<AudioTooShort>(*failure)) {
      VL_INFO(kWorkerTarget, "Worker {}: {}", worker_id, message);
      counters.chunks_completed.fetch_add(1);
      return;
    }
    VL_WARN(kWorkerTarget, "Worker {}: Transcription failed: {}", worker_id, message);
    emit_quietly(context, kTranscriptionWarningEvent, core::Json(message));
  } else {
    publish_text(worker_id, context, chunk, duration, text);
  }
  // Reached after an engine failure as well as after a transcription, so one failed chunk does not
  // hold back the progress count.
  complete_chunk(worker_id, context, counters, logged);
}

std::string exception_text(std::exception_ptr error) {
  try {
    // Rethrowing is the way to get at the type behind an `exception_ptr`, so that its text can be
    // read.
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

std::expected<void, std::string> run_transcription_worker(std::uint32_t worker_id, const LiveContext& context,
                                                          core::Receiver<AudioChunk> input,
                                                          std::shared_ptr<WorkerCounters> counters,
                                                          std::shared_ptr<TranscriptionEngine> engine) {
  try {
    VL_INFO(kWorkerTarget, "👷 Worker {} started", worker_id);
    // This check only chooses a log line. A missing model does not stop the worker, because
    // `process_chunk` asks again for each chunk and transcribes as soon as a model is there.
    const bool loaded = engine->is_model_loaded();
    const std::string model = engine->current_model().value_or("unknown");
    if (loaded) {
      VL_INFO(kWorkerTarget, "✅ Worker {} pre-validation: {} model '{}' is loaded and ready", worker_id,
              engine->display_name(), model);
    } else {
      VL_WARN(kWorkerTarget, "⚠️ Worker {} pre-validation: {} model not loaded - chunks may be skipped", worker_id,
              engine->display_name());
    }
    for (;;) {
      auto chunk = input.recv();
      if (!chunk) break;
      // Selects chunks by id, not by count: ids 0, 10, 20 and so on are logged. It is worked out
      // before the chunk is moved into `process_chunk`.
      const bool logged = chunk->chunk_id % 10 == 0;
      if (logged) {
        VL_INFO(kWorkerTarget, "👷 Worker {} processing chunk {} with {} samples", worker_id, chunk->chunk_id,
                chunk->samples.size());
      }
      process_chunk(worker_id, context, *counters, *engine, std::move(*chunk), logged);
    }
    VL_INFO(kWorkerTarget, "👷 Worker {} finishing - all {}/{} chunks processed", worker_id,
            counters->chunks_completed.load(), counters->chunks_queued.load());
    VL_INFO(kWorkerTarget, "👷 Worker {} completed", worker_id);
    return {};
  } catch (...) {
    // The receiving end goes with this frame, so the dispatcher stops forwarding at once.
    return std::unexpected(exception_text(std::current_exception()));
  }
}

void run_transcription_task(const LiveContext& context, core::Receiver<AudioChunk> input,
                            TranscriptionTaskOptions options) {
  VL_INFO(kWorkerTarget, "🚀 Starting optimized parallel transcription task - guaranteeing zero chunk loss");
  // An empty `set_up_engine` selects the process's Parakeet engine. This runs before any chunk is
  // read, so chunks wait in `input` while the engine is set up.
  auto engine = options.set_up_engine ? options.set_up_engine() : set_up_live_engine();
  if (!engine) {
    VL_ERROR(kWorkerTarget, "Failed to initialize transcription engine: {}", engine.error());
    emit_quietly(context, kTranscriptionErrorEvent, setup_error_payload(engine.error()));
    return;  // `input` goes with this frame: the pipeline finds the channel closed
  }

  auto [worker_sender, worker_receiver] = core::bounded_channel<AudioChunk>(kWorkerChannelCapacity);
  auto counters = std::make_shared<WorkerCounters>();
  VL_INFO(kWorkerTarget, "📊 Starting {} transcription worker{} (serial mode for ordered emission)", 1, "");

  // The worker's outcome; written by the worker thread before it ends, read after the join.
  auto outcome = std::make_shared<std::expected<void, std::string>>();
  std::jthread worker;
  try {
    // The receiver is moved out of its shared holder into the worker's by-value parameter, so the
    // channel's receiving end dies when that call returns, not when the lambda is destroyed.
    // `context`, `counters`, `engine` and `outcome` are captured as copies that share ownership,
    // so the thread does not depend on this frame's locals.
    worker = core::start_thread(
        "live-worker-0", [context, receiver = std::make_shared<core::Receiver<AudioChunk>>(std::move(worker_receiver)),
                          counters, engine = *engine, outcome](std::stop_token) mutable {
          *outcome = run_transcription_worker(0, context, std::move(*receiver), counters, engine);
        });
  } catch (const std::exception& e) {
    // Without a thread the lambda (and the receiving end it holds) is gone: sends fail.
    *outcome = std::unexpected(fmt::format("could not start the worker thread: {}", e.what()));
  }

  bool forwarding = true;
  for (;;) {
    auto chunk = input.recv();
    if (!chunk) break;
    // Counted before the send: if the worker finished the chunk first, `chunks_completed` could
    // briefly exceed `chunks_queued`.
    const std::uint64_t queued = counters->chunks_queued.fetch_add(1) + 1;
    VL_INFO(kWorkerTarget, "📥 Dispatching chunk {} to workers (total queued: {})", chunk->chunk_id, queued);
    // After a failed send the loop keeps reading `input` to its end. This keeps the total exact
    // and avoids leaving the recording's sender blocked on a channel nobody reads.
    if (!forwarding) continue;
    // Saved because the send below moves the chunk away, and the error line still needs its id.
    const std::uint64_t chunk_id = chunk->chunk_id;
    if (auto sent = worker_sender.send(std::move(*chunk)); !sent) {
      forwarding = false;
      worker_sender.close();
      VL_ERROR(kWorkerTarget, "Transcription worker has ended; chunk {} and later chunks will not be transcribed",
               chunk_id);
    }
  }

  // Must come before the join: the worker leaves its loop only when the channel is closed and
  // empty, so joining first would wait forever.
  worker_sender.close();
  const std::uint64_t total = counters->chunks_queued.load();
  VL_INFO(kWorkerTarget, "📭 Input finished with {} total chunks queued. Waiting for all {} workers to complete...", total,
          1);
  // Means that no more chunks will be queued, not that all are transcribed; the worker may still
  // be draining the channel.
  emit_quietly(context, kQueueCompleteEvent, queue_complete_payload(total));

  // Not joinable when the thread could not be started. The join also makes the worker's write to
  // `outcome` visible here, so it can be read without a lock.
  if (worker.joinable()) worker.join();
  if (*outcome) {
    VL_INFO(kWorkerTarget, "✅ Worker {} completed successfully", 0);
  } else {
    VL_ERROR(kWorkerTarget, "❌ Worker {} panicked: {}", 0, outcome->error());
  }

  // Compares up to eleven times with ten pauses between, so at the default 100 ms a loss is
  // reported after about one second. If the worker throws on the third of ten chunks, 10 are
  // queued and 2 completed, and the event reports 8 lost.
  for (int attempt = 0;;) {
    const std::uint64_t queued = counters->chunks_queued.load();
    const std::uint64_t completed = counters->chunks_completed.load();
    if (queued == completed) {
      VL_INFO(kWorkerTarget, "🎉 ALL {} chunks processed successfully - ZERO chunks lost!", completed);
      break;
    }
    if (attempt < kStragglerChecks) {
      ++attempt;
      VL_WARN(kWorkerTarget, "⚠️ Chunk count mismatch (attempt {}): {} queued, {} completed - waiting for stragglers...",
              attempt, queued, completed);
      std::this_thread::sleep_for(options.straggler_wait);
      continue;
    }
    VL_ERROR(kWorkerTarget, "❌ CRITICAL: After {} attempts, chunk loss detected: {} queued, {} completed", kStragglerChecks,
             queued, completed);
    emit_quietly(context, kChunkLossEvent, chunk_loss_payload(queued, completed));
    break;
  }
  VL_INFO(kWorkerTarget, "✅ Parallel transcription task completed - all workers finished, ready for model unload");
}

TranscriptionTask start_transcription_task(core::AppHandle& app, core::Receiver<AudioChunk> input,
                                           TranscriptionTaskOptions options) {
  auto state = std::make_shared<core::detail::TaskState<void>>();
  // Copies the shared pointers out of `app`, so the detached thread holds no reference to `app`
  // itself.
  LiveContext context{app.events, app.clock};
  auto receiver = std::make_shared<core::Receiver<AudioChunk>>(std::move(input));
  auto thread = core::start_thread("live-transcribe", [context, receiver, options, state](std::stop_token) mutable {
    try {
      run_transcription_task(context, std::move(*receiver), std::move(options));
      // The state is completed on success and on a caught exception alike, so whoever waits on the
      // handle learns that the task has ended and whether it failed.
      state->complete({});
    } catch (const std::exception& e) {
      state->complete(std::unexpected(core::TaskError{core::TaskError::Kind::Failed, e.what()}));
    }
  });
  // The task ends by itself once its input has ended; its handle is the only way to wait.
  thread.detach();
  return TranscriptionTask(std::move(state));
}

}  // namespace velmora::audio::transcription
