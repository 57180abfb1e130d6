#include "summary/cancellation_registry.h"

#include "core/log.h"

namespace velmora::summary {
namespace {
constexpr const char* kRegistryLogTarget = "app_lib::summary::service";
}

std::optional<SummaryRunTicket> SummaryCancellationRegistry::register_cancellation_token(
    const std::string& meeting_id) {
  SummaryRunTicket ticket;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(meeting_id);
    if (inserted) {
      it->second.run_id = ++last_run_id_;
      ticket = {it->second.run_id, it->second.source.get_token()};
    } else {
      ticket.run_id = 0;
    }
  }
  if (ticket.run_id == 0) {
    VL_WARN(kRegistryLogTarget, "A summary is already being generated for meeting: {}", meeting_id);
    return std::nullopt;
  }
  VL_INFO(kRegistryLogTarget, "Registered cancellation token for meeting: {}", meeting_id);
  return ticket;
}

bool SummaryCancellationRegistry::cancel_summary_generation(std::string_view meeting_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(meeting_id);
    if (it != entries_.end()) {
      VL_INFO(kRegistryLogTarget, "Cancelling summary generation for meeting: {}", meeting_id);
      it->second.source.request_stop();
      return true;
    }
  }
  VL_WARN(kRegistryLogTarget, "No active summary generation found for meeting: {}", meeting_id);
  return false;
}

void SummaryCancellationRegistry::cleanup_cancellation_token(std::string_view meeting_id, std::uint64_t run_id) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(meeting_id);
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
