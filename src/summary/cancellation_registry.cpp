/*
 * Keeps at most one running summary per meeting and lets another thread ask it to stop.
 * Registering creates an entry under the meeting id and returns a ticket holding its stop token;
 * cancelling signals that token but leaves the entry, which goes when the ticket is released or
 * destroyed. The entries are shared under one mutex, and a run id ties each ticket to the entry it
 * created.
 */
#include "summary/cancellation_registry.h"

#include <utility>

#include "core/log.h"

namespace velmora::summary {
namespace {
constexpr const char* kRegistryLogTarget = "app_lib::summary::service";
}

SummaryRunTicket::SummaryRunTicket(SummaryCancellationRegistry& registry, std::string meeting_id,
                                   std::uint64_t run_id, std::stop_token token)
    : registry_(&registry), meeting_id_(std::move(meeting_id)), run_id_(run_id), token_(std::move(token)) {}

// Nulling the source's registry pointer leaves one owner, so the moved-from ticket's destructor
// does not remove the entry.
SummaryRunTicket::SummaryRunTicket(SummaryRunTicket&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      meeting_id_(std::move(other.meeting_id_)),
      run_id_(other.run_id_),
      token_(std::move(other.token_)) {}

SummaryRunTicket& SummaryRunTicket::operator=(SummaryRunTicket&& other) noexcept {
  if (this != &other) {
    // Gives up the run held so far before taking the other one. Without the self-check above, this
    // would drop the ticket's own registration.
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    meeting_id_ = std::move(other.meeting_id_);
    run_id_ = other.run_id_;
    token_ = std::move(other.token_);
  }
  return *this;
}

SummaryRunTicket::~SummaryRunTicket() { release(); }

void SummaryRunTicket::set_run_started(std::string run_started) {
  if (registry_) registry_->set_run_started(meeting_id_, run_id_, std::move(run_started));
}

void SummaryRunTicket::release() {
  // The exchange makes a second call do nothing, so an explicit release followed by the destructor
  // cleans up once.
  if (auto* registry = std::exchange(registry_, nullptr)) registry->cleanup_cancellation_token(meeting_id_, run_id_);
}

std::optional<SummaryRunTicket> SummaryCancellationRegistry::register_cancellation_token(
    const std::string& meeting_id) {
  std::uint64_t run_id = 0;
  std::stop_token token;
  {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry untouched, so a refused second start cannot disturb the
    // running one. run_id then stays 0, which is read below as refusal.
    auto [it, inserted] = entries_.try_emplace(meeting_id);
    if (inserted) {
      it->second.run_id = run_id = ++last_run_id_;
      token = it->second.source.get_token();
    }
  }
  if (run_id == 0) {
    VL_WARN(kRegistryLogTarget, "A summary is already being generated for meeting: {}", meeting_id);
    return std::nullopt;
  }
  VL_INFO(kRegistryLogTarget, "Registered cancellation token for meeting: {}", meeting_id);
  return SummaryRunTicket(*this, meeting_id, run_id, std::move(token));
}

void SummaryCancellationRegistry::set_run_started(std::string_view meeting_id, std::uint64_t run_id,
                                                  std::string run_started) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(meeting_id);
  if (it != entries_.end() && it->second.run_id == run_id) it->second.run_started = std::move(run_started);
}

std::optional<std::string> SummaryCancellationRegistry::cancel_summary_generation(std::string_view meeting_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(meeting_id);
    if (it != entries_.end() && it->second.run_started) {
      VL_INFO(kRegistryLogTarget, "Cancelling summary generation for meeting: {}", meeting_id);
      // Stop callbacks run on this thread while mutex_ is held, so they must not wait for work
      // that needs the registry.
      it->second.source.request_stop();
      return it->second.run_started;
    }
  }
  VL_WARN(kRegistryLogTarget, "No active summary generation found for meeting: {}", meeting_id);
  return std::nullopt;
}

void SummaryCancellationRegistry::cleanup_cancellation_token(std::string_view meeting_id, std::uint64_t run_id) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(meeting_id);
    // The id check protects a newer run: cleanup for run 4 leaves the entry alone if it now
    // belongs to run 5.
    if (it != entries_.end() && it->second.run_id == run_id) {
      entries_.erase(it);
      removed = true;
    }
  }
  if (removed) VL_INFO(kRegistryLogTarget, "Cleaned up cancellation token for meeting: {}", meeting_id);
}

bool SummaryCancellationRegistry::contains(std::string_view meeting_id) const {
  std::lock_guard lock(mutex_);
  return entries_.find(meeting_id) != entries_.end();
}

SummaryCancellationRegistry& summary_cancellation_registry() {
  static auto* registry = new SummaryCancellationRegistry();  // outlives detached tasks
  return *registry;
}

}  // namespace velmora::summary
