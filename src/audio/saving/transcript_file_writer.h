// Rewrites one meeting's "transcripts.json" off the caller's thread.
//
// The transcript listener runs on the thread that emits `transcript-update` and must
// not block, so it only asks for a write. The writes of one meeting run one at a time on
// the runtime's blocking pool, in order; requests that arrive while a write runs are
// folded into one more write afterwards. Each write copies the whole history when it
// begins, so the last write always holds everything received before it: the last
// request wins. Failures are logged (warn "Failed to write incremental transcript
// update: {}") and leave the previous file in place. Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>

#include "audio/saving/transcript_file.h"
#include "core/runtime.h"

namespace velmora::audio {

// How long a stop waits for the transcript file's writes, each time it waits.
inline constexpr std::chrono::milliseconds kTranscriptWriteLimit{30'000};

class TranscriptFileWriter {
 public:
  // Writes `history` into `folder` (which must exist) on `runtime`'s blocking pool.
  TranscriptFileWriter(SharedTranscriptHistory history, std::filesystem::path folder,
                       core::Runtime& runtime = core::Runtime::global());
  // Does not wait: a write in progress finishes on its own (it holds what it uses).
  ~TranscriptFileWriter() = default;
  TranscriptFileWriter(const TranscriptFileWriter&) = delete;
  TranscriptFileWriter& operator=(const TranscriptFileWriter&) = delete;

  // Asks for the file to be rewritten from the history as it will be when the write
  // starts. Never blocks on file work.
  void request_write();

  // Waits until every write asked for so far has finished (true), for at most `limit`
  // (false: a write still runs, on a slow or hung disk say; it is logged at warn level,
  // with the file and how many of the history's segments may be missing from it, and the
  // write goes on by itself). Blocks.
  bool wait_idle(std::chrono::milliseconds limit = kTranscriptWriteLimit);

  const std::filesystem::path& folder() const { return shared_->folder; }

 private:
  struct Shared {
    SharedTranscriptHistory history;
    std::filesystem::path folder;
    std::mutex mutex;
    std::condition_variable idle;
    bool pending = false;  // a write was asked for and has not started
    bool running = false;  // a job on the pool owns the writing
    std::size_t written = 0;  // segments the history held before the last write that succeeded
  };
  static void write_until_done(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  core::Runtime* runtime_;
};

}  // namespace velmora::audio
