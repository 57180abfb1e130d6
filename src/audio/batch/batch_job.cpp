/*
 * Keeps imports and retranscriptions from running at once, using one mutex around a pair of atomic
 * flags and a stop source for each road. A successful claim resets the road's cancel state and
 * marks it running; a cancel request then sets the flag and fires the stop source; release clears
 * the mark and puts a fresh stop source in place.
 */
#include "audio/batch/batch_job.h"

#include <mutex>
#include <utility>

namespace velmora::audio {
namespace {

std::mutex& batch_job_mutex() {
  // Allocated and never deleted, so a claim that is released during static destruction at exit
  // still finds a live mutex.
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::atomic<bool>& batch_in_progress_flag(BatchRoad road) {
  return road == BatchRoad::Import ? IMPORT_IN_PROGRESS : RETRANSCRIPTION_IN_PROGRESS;
}

std::atomic<bool>& batch_cancel_flag(BatchRoad road) {
  return road == BatchRoad::Import ? IMPORT_CANCEL_REQUESTED : RETRANSCRIPTION_CANCEL_REQUESTED;
}

// The stop of each road's current job; guarded by the batch job's lock.
std::stop_source& batch_stop_source(BatchRoad road) {
  static auto* sources = new std::stop_source[2];
  return sources[road == BatchRoad::Import ? 0 : 1];
}

}  // namespace

BatchJobClaim::BatchJobClaim(BatchJobClaim&& other) noexcept
    : road_(other.road_), held_(std::exchange(other.held_, false)) {}

BatchJobClaim& BatchJobClaim::operator=(BatchJobClaim&& other) noexcept {
  if (this != &other) {
    // The job held so far is let go first. Overwriting the fields alone would leave its flag set
    // for good, and every later claim would be refused.
    release();
    road_ = other.road_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void BatchJobClaim::release() {
  // Makes a second release, or one on a moved-from claim, do nothing; otherwise it could clear the
  // flag of a job claimed since.
  if (!std::exchange(held_, false)) return;
  std::lock_guard lock(batch_job_mutex());
  batch_in_progress_flag(road_).store(false);
  batch_stop_source(road_) = std::stop_source();
}

std::expected<BatchJobClaim, std::string> claim_batch_job(BatchRoad road) {
  std::lock_guard lock(batch_job_mutex());
  if (IMPORT_IN_PROGRESS.load()) {
    return std::unexpected(std::string(road == BatchRoad::Import
                                           ? "Import already in progress"
                                           : "An audio import is in progress; wait for it to finish or cancel it "
                                             "before starting a retranscription"));
  }
  if (RETRANSCRIPTION_IN_PROGRESS.load()) {
    return std::unexpected(std::string(road == BatchRoad::Retranscription
                                           ? "Retranscription already in progress"
                                           : "A retranscription is in progress; wait for it to finish or cancel it "
                                             "before starting an import"));
  }
  // A cancel request outlives the job it was meant for, so it is cleared before the new job is
  // marked running. Left set, it would end the new run at its first check.
  batch_cancel_flag(road).store(false);
  batch_stop_source(road) = std::stop_source();
  batch_in_progress_flag(road).store(true);
  return BatchJobClaim(road);
}

bool request_batch_job_cancel(BatchRoad road) {
  std::lock_guard lock(batch_job_mutex());
  // Checked under the lock, so the job cannot end or change hands between this test and the
  // request below.
  if (!batch_in_progress_flag(road).load()) return false;
  batch_cancel_flag(road).store(true);
  batch_stop_source(road).request_stop();
  return true;
}

std::stop_token batch_job_stop_token(BatchRoad road) {
  std::lock_guard lock(batch_job_mutex());
  return batch_stop_source(road).get_token();
}

}  // namespace velmora::audio
