// The process-wide table of running summary runs: one cancellation source per meeting
// id, through which `api_cancel_summary` stops a run that the background task
// registered. Created on first use; safe for concurrent use (the lock is held for one
// table operation only, never across a wait). Logs under "app_lib::summary::service".
#pragma once

#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmora::summary {

class SummaryCancellationRegistry {
 public:
  SummaryCancellationRegistry() = default;
  SummaryCancellationRegistry(const SummaryCancellationRegistry&) = delete;
  SummaryCancellationRegistry& operator=(const SummaryCancellationRegistry&) = delete;

  // A new source stored under `meeting_id`; a source stored there before is replaced
  // and released without being cancelled. Returns the run's token.
  std::stop_token register_cancellation_token(const std::string& meeting_id);
  // Cancels the source stored under `meeting_id` (exact match) and answers true; the
  // entry stays. False (and a warning) when there is none.
  bool cancel_summary_generation(std::string_view meeting_id);
  // Removes the entry under `meeting_id`, whatever source it holds.
  void cleanup_cancellation_token(std::string_view meeting_id);
  // Whether an entry exists (for tests and diagnostics).
  bool contains(std::string_view meeting_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::stop_source, std::less<>> sources_;
};

// The program's registry.
SummaryCancellationRegistry& summary_cancellation_registry();

}  // namespace velmora::summary
