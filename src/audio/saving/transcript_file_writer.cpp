/*
 * Runs the transcript file's writes as a single job on the runtime's blocking pool. Two flags
 * under one mutex steer it: `pending` asks for a write, `running` marks that a job owns the
 * writing. A request sets both and spawns a job, or just sets `pending` when one runs; the job
 * loops until it finds `pending` clear. The job holds the shared state by `shared_ptr`, so it may
 * outlive the writer object.
 */
#include "audio/saving/transcript_file_writer.h"

#include <exception>
#include <utility>

#include "core/log.h"
#include "core/unicode.h"

namespace velmora::audio {
namespace {

constexpr const char* kTranscriptFileWriterTarget = "app_lib::audio::recording_saver";

std::size_t transcript_history_size(TranscriptHistory& history) {
  std::lock_guard lock(history.mutex);
  return history.segments.size();
}

}  // namespace

TranscriptFileWriter::TranscriptFileWriter(SharedTranscriptHistory history, std::filesystem::path folder,
                                           core::Runtime& runtime)
    : shared_(std::make_shared<Shared>()), runtime_(&runtime) {
  shared_->history = std::move(history);
  shared_->folder = std::move(folder);
}

void TranscriptFileWriter::request_write() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending = true;
    if (shared_->running) return;  // the running job picks the request up
    shared_->running = true;
  }
  try {
    // Spawned outside the lock, which the job takes first. If spawning throws, no job will clear
    // the flags, so the handler does it and wakes the waiters; the next request can then try
    // again.
    runtime_->spawn_blocking([shared = shared_] { write_until_done(shared); });
  } catch (const std::exception& e) {
    VL_WARN(kTranscriptFileWriterTarget, "Failed to write incremental transcript update: {}", e.what());
    std::lock_guard lock(shared_->mutex);
    shared_->pending = false;
    shared_->running = false;
    shared_->idle.notify_all();
  }
}

void TranscriptFileWriter::write_until_done(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  // Whatever happens inside a write, the job gives up the writing when it leaves, so
  // that waiters and later requests are never stuck behind it.
  struct Release {
    std::shared_ptr<Shared> shared;
    std::unique_lock<std::mutex>& lock;
    ~Release() {
      // An exception from a write arrives here with the mutex released, while the normal exit
      // still holds it.
      if (!lock.owns_lock()) lock.lock();
      shared->pending = false;
      shared->running = false;
      shared->idle.notify_all();
    }
  } release{shared, lock};
  while (shared->pending) {
    // Cleared before the history is copied, so a request made during the write sets it again and
    // earns another round. Three requests during one write cost one more write.
    shared->pending = false;
    lock.unlock();
    // The write copies the history later, so it holds at least these.
    const std::size_t segments = transcript_history_size(*shared->history);
    auto written = write_transcripts_json(*shared->history, shared->folder);
    if (!written) {
      VL_WARN(kTranscriptFileWriterTarget, "Failed to write incremental transcript update: {}", written.error());
    }
    // Held from here through the loop's test to the release of `running`, so no request can slip
    // in between and be left without a job.
    lock.lock();
    if (written) shared->written = segments;
  }
}

bool TranscriptFileWriter::wait_idle(std::chrono::milliseconds limit) {
  std::size_t written = 0;
  {
    std::unique_lock lock(shared_->mutex);
    if (shared_->idle.wait_for(lock, limit, [&] { return !shared_->running; })) return true;
    written = shared_->written;
  }
  const std::size_t segments = transcript_history_size(*shared_->history);
  // `written` can lag behind what is on disk, so the figure is an upper estimate: 120 segments now
  // and 100 at the last success give 20. It is kept at 0 if the history has shrunk.
  VL_WARN(kTranscriptFileWriterTarget,
          "Transcript file {} is still being written after {} ms; going on without it: {} of its {} segments may be "
          "missing from it",
          core::lossy_utf8((shared_->folder / "transcripts.json").string()), limit.count(),
          segments > written ? segments - written : 0, segments);
  return false;
}

}  // namespace velmora::audio
