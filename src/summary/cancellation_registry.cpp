#include "summary/cancellation_registry.h"

#include "core/log.h"

namespace velmora::summary {
namespace {
constexpr const char* kTarget = "app_lib::summary::service";
}

std::stop_token SummaryCancellationRegistry::register_cancellation_token(const std::string& meeting_id) {
  std::stop_source source;
  std::stop_token token = source.get_token();
  {
    std::lock_guard lock(mutex_);
    sources_.insert_or_assign(meeting_id, std::move(source));
  }
  VL_INFO(kTarget, "Registered cancellation token for meeting: {}", meeting_id);
  return token;
}

bool SummaryCancellationRegistry::cancel_summary_generation(std::string_view meeting_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(meeting_id);
    if (it != sources_.end()) {
      VL_INFO(kTarget, "Cancelling summary generation for meeting: {}", meeting_id);
      it->second.request_stop();
      return true;
    }
  }
  VL_WARN(kTarget, "No active summary generation found for meeting: {}", meeting_id);
  return false;
}

void SummaryCancellationRegistry::cleanup_cancellation_token(std::string_view meeting_id) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(meeting_id);
    if (it != sources_.end()) {
      sources_.erase(it);
      removed = true;
    }
  }
  if (removed) VL_INFO(kTarget, "Cleaned up cancellation token for meeting: {}", meeting_id);
}

bool SummaryCancellationRegistry::contains(std::string_view meeting_id) const {
  std::lock_guard lock(mutex_);
  return sources_.find(meeting_id) != sources_.end();
}

SummaryCancellationRegistry& summary_cancellation_registry() {
  static auto* registry = new SummaryCancellationRegistry();  // outlives detached tasks
  return *registry;
}

}  // namespace velmora::summary
