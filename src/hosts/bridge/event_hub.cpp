/*
 * Hands emitted events to the open streams, each with its own bounded queue. The hub's deliver
 * pushes under the hub lock and then the stream's lock, while a reader takes events with next
 * under the stream's lock alone. The hub keeps only weak pointers, so a stream lives as long as
 * its reader holds it.
 */
#include "hosts/bridge/event_hub.h"

#include <algorithm>

#include "core/log.h"

namespace velmora::platform::bridge {

// At least 1, because push on a full queue removes the front element, and with a capacity of 0
// that queue could be empty.
EventSubscription::EventSubscription(std::string window, std::size_t capacity, bool receives)
    : window_(std::move(window)), capacity_(std::max<std::size_t>(capacity, 1)), receives_(receives) {}

// Nothing comes back both on a timeout and on a closed stream; closed() tells them apart.
std::optional<StreamEvent> EventSubscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); })) return std::nullopt;
  if (closed_ || queue_.empty()) return std::nullopt;
  StreamEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

// Events still queued are discarded, and waiting readers wake at once instead of at their timeout.
void EventSubscription::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  cv_.notify_all();
}

bool EventSubscription::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t EventSubscription::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// Returns the running total of drops if this push dropped an event, else 0. With capacity 2 and a,
// b queued, pushing c removes a and returns 1.
std::size_t EventSubscription::push(const StreamEvent& event) {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return 0;
    if (queue_.size() >= capacity_) {
      queue_.pop_front();
      dropped = ++dropped_;
    }
    queue_.push_back(event);
  }
  cv_.notify_one();
  return dropped;
}

BridgeEventHub::BridgeEventHub(std::size_t per_stream_capacity, WindowRule may_receive)
    : capacity_(per_stream_capacity), may_receive_(std::move(may_receive)) {}

std::shared_ptr<EventSubscription> BridgeEventHub::subscribe(std::string window) {
  // Asked before `window` is moved from, and only once: the answer holds for the stream's whole
  // life. Without a rule every window receives.
  bool receives = !may_receive_ || may_receive_(window);
  auto stream = std::make_shared<EventSubscription>(std::move(window), capacity_, receives);
  std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void BridgeEventHub::close_all() {
  // Strong pointers are gathered first so that the streams are closed after the hub lock is
  // released.
  std::vector<std::shared_ptr<EventSubscription>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : streams_) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
    streams_.clear();
  }
  for (auto& s : open) s->close();
}

std::size_t BridgeEventHub::open_streams() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& weak) {
    auto s = weak.lock();
    return s && !s->closed();
  }));
}

// Without a window the event goes to every stream that may receive, otherwise only to those of
// that window. Dropped events are logged, not returned as an error.
std::expected<void, std::string> BridgeEventHub::deliver(const std::optional<std::string>& window,
                                                         std::string_view event, const core::Json& payload) {
  StreamEvent item{std::string(event), core::dump_json(payload)};
  // One lock over the whole fan-out keeps every stream in the same emission order.
  std::lock_guard lock(mutex_);
  std::erase_if(streams_, [](const auto& weak) {
    auto s = weak.lock();
    return !s || s->closed();
  });
  for (auto& weak : streams_) {
    auto stream = weak.lock();
    if (!stream || !stream->receives() || (window && *window != stream->window())) continue;
    // A push without a drop gives 0 and logs nothing; totals 1, 101 and 201 do log.
    std::size_t dropped = stream->push(item);
    // The first drop and every hundredth after it, so a stalled reader cannot flood the log.
    if (dropped % 100 == 1) {
      VL_WARN("app_lib::bridge", "Event stream of window '{}' is full; dropped its oldest event ({} so far)",
              stream->window(), dropped);
    }
  }
  return {};
}

}  // namespace velmora::platform::bridge
