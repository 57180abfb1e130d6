/*
 * Records delivered events under a mutex and wakes waiting tests through a counter of deliveries.
 * The filtering readers work on the copy that `all` takes, so they hold the lock only while
 * copying.
 */
#include "support/recording_sink.h"

#include "support/time_scale.h"

namespace velmora::testing {

std::vector<std::pair<std::string, core::Json>> RecordingSink::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingSink::names() const {
  std::vector<std::string> out;
  for (const auto& [name, payload] : all()) out.push_back(name);
  return out;
}

std::vector<core::Json> RecordingSink::payloads(const std::string& name) const {
  std::vector<core::Json> out;
  for (const auto& [event, payload] : all()) {
    if (event == name) out.push_back(payload);
  }
  return out;
}

bool RecordingSink::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Counted before the condition looks, so an event delivered while it looks wakes
    // the wait below at once.
    const std::uint64_t seen = delivered_;
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    // Compares the counter and not the number of stored events: after one event, a `clear` and
    // another event the size is 1 again, but the counter has gone from 1 to 2.
    if (!cv_.wait_until(lock, deadline, [&] { return delivered_ != seen; })) {
      lock.unlock();
      // One last look at the deadline, since the condition may depend on more than events.
      return condition();
    }
  }
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::expected<void, std::string> RecordingSink::deliver(const std::optional<std::string>&, std::string_view event,
                                                        const core::Json& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    ++delivered_;
  }
  // The lock is released by now, so `on_event` may read or clear the sink. The event stays
  // recorded even when `failure` makes the delivery fail.
  cv_.notify_all();
  if (on_event) on_event(std::string(event), payload);
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace velmora::testing
