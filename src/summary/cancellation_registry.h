// The process-wide table of running summary runs: at most one run per meeting id, each
// with the cancellation source through which `api_cancel_summary` stops it. Created on
// first use; safe for concurrent use (the lock is held for one table operation only,
// never across a wait). Logs under "app_lib::summary::service".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmora::summary {

// One registered run: its token, and the number that tells it apart from any other run
// of the same meeting, so that only this run can remove its own entry.
struct SummaryRunTicket {
  std::uint64_t run_id = 0;
  std::stop_token token;
};

class SummaryCancellationRegistry {
 public:
  SummaryCancellationRegistry() = default;
  SummaryCancellationRegistry(const SummaryCancellationRegistry&) = delete;
  SummaryCancellationRegistry& operator=(const SummaryCancellationRegistry&) = delete;

  // Registers a new run under `meeting_id` and returns its ticket; nothing (and a
  // warning) while another run of the meeting is registered, which stays as it is.
  std::optional<SummaryRunTicket> register_cancellation_token(const std::string& meeting_id);
  // Cancels the run registered under `meeting_id` (exact match) and answers true; the
  // entry stays until its run removes it. False (and a warning) when there is none.
  bool cancel_summary_generation(std::string_view meeting_id);
  // Removes the entry under `meeting_id` when it is the one of run `run_id`; an entry
  // of another run is left alone.
  void cleanup_cancellation_token(std::string_view meeting_id, std::uint64_t run_id);
  // Whether a run is registered (for tests and diagnostics).
  bool contains(std::string_view meeting_id) const;

 private:
  struct Entry {
    std::uint64_t run_id = 0;
    std::stop_source source;
  };
  mutable std::mutex mutex_;
  std::uint64_t last_run_id_ = 0;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The program's registry.
SummaryCancellationRegistry& summary_cancellation_registry();

}  // namespace velmora::summary
