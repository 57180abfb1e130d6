/*
 * Checks an event's name, hands the event to the transport's `deliver`, and only when that
 * succeeds calls the back-end listeners, on the same thread. The recorder is one such transport:
 * its `deliver` stores the event under its own mutex, then wakes threads blocked in `wait_for`.
 * Listeners and recorded events have separate locks, and neither is held while handlers run.
 */
#include "core/events.h"

namespace velmora::core {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> EventSink::emit(std::string_view event, const Json& payload) {
  if (!is_valid_event_name(event)) return std::unexpected(std::string(kInvalidEventNameMessage));
  if (auto delivered = deliver(std::nullopt, event, payload); !delivered) return delivered;
  notify_listeners(event, payload);
  return {};
}

std::expected<void, std::string> EventSink::emit_to(std::string_view window, std::string_view event,
                                                    const Json& payload) {
  if (!is_valid_event_name(event)) return std::unexpected(std::string(kInvalidEventNameMessage));
  if (auto delivered = deliver(std::string(window), event, payload); !delivered) return delivered;
  notify_listeners(event, payload);
  return {};
}

EventSink::ListenerId EventSink::listen(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  ListenerId id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void EventSink::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void EventSink::notify_listeners(std::string_view event, const Json& payload) {
  // Handlers are copied under the lock and called after it is released, so one may itself listen,
  // unlisten or emit without deadlocking on this non-recursive mutex. In return, a handler removed
  // by another thread in the meantime can still run from this copy.
  std::vector<std::function<void(const Json&)>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    // Ids only grow and the map is ordered by them, so handlers run in the order they were
    // registered.
    for (auto& [id, entry] : listeners_) {
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  for (auto& h : handlers) h(payload);
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::wait_for(std::string_view name, std::size_t count,
                                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  auto matching = [&] {
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  };
  // Events recorded before the call count too: with two already stored and `count` 2 it returns at
  // once. On timeout the result is whatever has matched so far, possibly fewer than `count` or
  // none.
  cv_.wait_for(lock, timeout, [&] { return matching().size() >= count; });
  return matching();
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void RecordingEventSink::fail_next(std::string name, std::string error) {
  std::lock_guard lock(mutex_);
  // A second call for the same name before the first is used up replaces its error; failures do
  // not queue.
  failures_[std::move(name)] = std::move(error);
}

std::expected<void, std::string> RecordingEventSink::deliver(const std::optional<std::string>& window,
                                                             std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = failures_.find(event); failure != failures_.end()) {
      std::string error = std::move(failure->second);
      failures_.erase(failure);
      return std::unexpected(std::move(error));
    }
    events_.push_back(Event{window, std::string(event), payload});
  }
  cv_.notify_all();
  return {};
}

}  // namespace velmora::core
