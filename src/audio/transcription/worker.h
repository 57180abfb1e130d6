// The live transcription task and its worker.
//
// The task owns the receiving end of the recording's speech-segment channel. It sets up
// the engine, starts one worker on its own thread joined by a 256-slot channel, forwards
// every segment to it (waiting for room) and, when its input ends, waits for the worker
// and checks that every forwarded segment was accounted for. The worker transcribes the
// segments one at a time, in order, and sends `transcript-update` and the progress
// events to every window.
//
// The dispatcher and the worker each block for the whole recording, so each runs on a
// thread of its own. The worker owns the receiving end of its channel: when it ends (at
// the end of input, or abnormally on an exception, which it catches) the channel closes,
// the dispatcher's next send fails at once, and every later segment is counted as queued
// and drained without being forwarded, so the loss report has exact counts.
// Log target "app_lib::audio::transcription::worker".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "audio/audio_chunk.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/live_state.h"
#include "core/app_handle.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/events.h"

namespace velmora::audio::transcription {

inline constexpr std::size_t kWorkerChannelCapacity = 256;

// Counters shared by the task and its worker.
struct WorkerCounters {
  std::atomic<std::uint64_t> chunks_queued{0};
  std::atomic<std::uint64_t> chunks_completed{0};
};

// What the task and the worker send events with and read the wall clock from.
struct LiveContext {
  std::shared_ptr<core::EventSink> events;
  std::shared_ptr<core::Clock> clock = core::system_clock();
};

// One worker: pre-validation, then chunk after chunk until `input` is closed and empty.
// Every chunk received is counted in `chunks_completed` once, whatever its outcome.
// An exception ends the worker at once; it is returned as the error (with the chunk it
// was working on left uncounted) and never leaves this function.
std::expected<void, std::string> run_transcription_worker(std::uint32_t worker_id, const LiveContext& context,
                                                          core::Receiver<AudioChunk> input,
                                                          std::shared_ptr<WorkerCounters> counters,
                                                          std::shared_ptr<TranscriptionEngine> engine);

using EngineSetUp = std::function<std::expected<std::shared_ptr<TranscriptionEngine>, std::string>()>;

struct TranscriptionTaskOptions {
  // Supplies the worker's engine; the process's Parakeet engine when empty.
  EngineSetUp set_up_engine;
  // Pause between the checks for stragglers (ten at most).
  std::chrono::milliseconds straggler_wait{100};
};

// The body of the task; returns when the input has ended (the recording pipeline dropped
// its sender) and the worker has been joined, or at once when the engine cannot be set
// up (after a `transcription-error`; `input` is then dropped, closing the channel).
void run_transcription_task(const LiveContext& context, core::Receiver<AudioChunk> input,
                            TranscriptionTaskOptions options = {});

// Starts `run_transcription_task` on a thread of its own and returns its handle at once.
TranscriptionTask start_transcription_task(core::AppHandle& app, core::Receiver<AudioChunk> input,
                                           TranscriptionTaskOptions options = {});

}  // namespace velmora::audio::transcription
