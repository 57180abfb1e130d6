// The one whole-file transcription (an import or a retranscription) that may run at a
// time. Both roads load their model into the one speech engine, and each releases it
// when it ends, so two at once would pull the engine from under each other.
//
// A start command claims the job before it spawns its task, so that of two starts at
// the same moment exactly one answers "started", and a cancel sent right after the
// start (before the task's thread runs) reaches that run. The claim, the cancel request
// and the release take one lock; the flags stay atomics for the readers that poll them
// (the queries, the pipeline's check points).
#pragma once

#include <atomic>
#include <expected>
#include <stop_token>
#include <string>

namespace velmora::audio {

enum class BatchRoad { Import, Retranscription };

// True while an import owns the batch job; set by its claim, cleared by the release.
inline std::atomic<bool> IMPORT_IN_PROGRESS{false};
// Set by `cancel_import_command`, cleared by the next claim, read at the check points.
inline std::atomic<bool> IMPORT_CANCEL_REQUESTED{false};
// True while a retranscription owns the batch job.
inline std::atomic<bool> RETRANSCRIPTION_IN_PROGRESS{false};
// Set by `cancel_retranscription_command`, cleared by the next claim.
inline std::atomic<bool> RETRANSCRIPTION_CANCEL_REQUESTED{false};

// Ownership of the batch job by one road; releasing it (or destroying it) clears the
// road's in-progress flag. Move-only.
class BatchJobClaim {
 public:
  BatchJobClaim() = default;
  BatchJobClaim(BatchJobClaim&& other) noexcept;
  BatchJobClaim& operator=(BatchJobClaim&& other) noexcept;
  BatchJobClaim(const BatchJobClaim&) = delete;
  BatchJobClaim& operator=(const BatchJobClaim&) = delete;
  ~BatchJobClaim() { release(); }

  bool held() const { return held_; }
  void release();

 private:
  friend std::expected<BatchJobClaim, std::string> claim_batch_job(BatchRoad road);
  explicit BatchJobClaim(BatchRoad road) : road_(road), held_(true) {}

  BatchRoad road_ = BatchRoad::Import;
  bool held_ = false;
};

// Claims the batch job for `road` when none runs: clears the road's cancel request and
// sets its in-progress flag. Refused with "Import already in progress" / "Retranscription
// already in progress" when the same road runs, and with a text that names the other
// road when that one runs.
std::expected<BatchJobClaim, std::string> claim_batch_job(BatchRoad road);

// Records a cancel request for the running job of `road`; false (nothing recorded) when
// that road does not run. Besides the flag, it fires the job's stop token.
bool request_batch_job_cancel(BatchRoad road);

// The stop token of the job of `road` that runs now: it fires when that job is
// cancelled, and is handed to work that cannot poll the flag (a child process). Each
// claim starts a fresh one; with no job of that road running it never fires.
std::stop_token batch_job_stop_token(BatchRoad road);

}  // namespace velmora::audio
