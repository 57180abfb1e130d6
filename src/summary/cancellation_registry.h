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

class SummaryCancellationRegistry;

// One registered run, owned by whoever carries the run on (the starting command, then
// its task): its token, and the number that tells it apart from any other run of the
// same meeting. When the ticket goes away, by any road an exception included, it
// removes the meeting's entry if that is still this run's, so that no run leaves its
// meeting registered for good. Move-only; it must not outlive its registry.
class SummaryRunTicket {
 public:
  SummaryRunTicket(SummaryRunTicket&& other) noexcept;
  SummaryRunTicket& operator=(SummaryRunTicket&& other) noexcept;
  SummaryRunTicket(const SummaryRunTicket&) = delete;
  SummaryRunTicket& operator=(const SummaryRunTicket&) = delete;
  ~SummaryRunTicket();

  std::uint64_t run_id() const { return run_id_; }
  const std::stop_token& token() const { return token_; }

  // Called once the run's row is written with `run_started` as its start time: only
  // from then on does `cancel_summary_generation` cancel this run (and answer that
  // time, which tells the run's row apart from any later start's).
  void set_run_started(std::string run_started);
  // Removes the entry now; later calls and the destructor then do nothing.
  void release();

 private:
  friend class SummaryCancellationRegistry;
  SummaryRunTicket(SummaryCancellationRegistry& registry, std::string meeting_id, std::uint64_t run_id,
                   std::stop_token token);

  SummaryCancellationRegistry* registry_ = nullptr;  // null once released or moved from
  std::string meeting_id_;
  std::uint64_t run_id_ = 0;
  std::stop_token token_;
};

class SummaryCancellationRegistry {
 public:
  SummaryCancellationRegistry() = default;
  SummaryCancellationRegistry(const SummaryCancellationRegistry&) = delete;
  SummaryCancellationRegistry& operator=(const SummaryCancellationRegistry&) = delete;

  // Registers a new run under `meeting_id` and returns its ticket; nothing (and a
  // warning) while another run of the meeting is registered, which stays as it is.
  std::optional<SummaryRunTicket> register_cancellation_token(const std::string& meeting_id);
  // Cancels the run registered under `meeting_id` (exact match) and answers the start
  // time its row was written with; the entry stays until its run removes it. Nothing
  // (and a warning) when no run is registered, or the registered one has not written
  // its row yet (it is then left running).
  std::optional<std::string> cancel_summary_generation(std::string_view meeting_id);
  // Removes the entry under `meeting_id` when it is the one of run `run_id`; an entry
  // of another run is left alone. (`SummaryRunTicket` calls it.)
  void cleanup_cancellation_token(std::string_view meeting_id, std::uint64_t run_id);
  // Whether a run is registered (for tests and diagnostics).
  bool contains(std::string_view meeting_id) const;

 private:
  friend class SummaryRunTicket;
  void set_run_started(std::string_view meeting_id, std::uint64_t run_id, std::string run_started);

  struct Entry {
    std::uint64_t run_id = 0;
    std::stop_source source;
    std::optional<std::string> run_started;  // set once the run's row is written
  };
  mutable std::mutex mutex_;
  std::uint64_t last_run_id_ = 0;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The program's registry.
SummaryCancellationRegistry& summary_cancellation_registry();

}  // namespace velmora::summary
