#include "audio/saving/transcript_file_writer.h"

#include <exception>
#include <utility>

#include "core/log.h"

namespace velmora::audio {
namespace {

constexpr const char* kTranscriptFileWriterTarget = "app_lib::audio::recording_saver";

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
      if (!lock.owns_lock()) lock.lock();
      shared->pending = false;
      shared->running = false;
      shared->idle.notify_all();
    }
  } release{shared, lock};
  while (shared->pending) {
    shared->pending = false;
    lock.unlock();
    if (auto written = write_transcripts_json(*shared->history, shared->folder); !written) {
      VL_WARN(kTranscriptFileWriterTarget, "Failed to write incremental transcript update: {}", written.error());
    }
    lock.lock();
  }
}

void TranscriptFileWriter::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return !shared_->running; });
}

}  // namespace velmora::audio
