// Events from the back end to the windows (and to back-end listeners).
//
// Every transport (the desktop shell, the test host's event stream, the in-memory
// recorder used by tests) derives from `EventSink` and implements `deliver`. Names are
// checked the way the shell checks them before anything is delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velmora::core {

inline constexpr const char* kInvalidEventNameMessage =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Letters, digits, '-', '/', ':' and '_' only (and not empty).
bool is_valid_event_name(std::string_view name);

class EventSink {
 public:
  virtual ~EventSink() = default;
  using ListenerId = std::uint64_t;

  // Sends `event` with `payload` to every window and to back-end listeners of `event`.
  std::expected<void, std::string> emit(std::string_view event, const Json& payload);
  // Sends `event` to the window labelled `window` only (and to back-end listeners).
  std::expected<void, std::string> emit_to(std::string_view window, std::string_view event, const Json& payload);

  // Back-end listeners run on the emitting thread; they must not block.
  ListenerId listen(std::string event, std::function<void(const Json&)> handler);
  void unlisten(ListenerId id);

 protected:
  // `window` empty: all windows. Called on the emitting thread; must not block for long.
  // A transport that cannot take the event answers why; `emit` then returns that text
  // and back-end listeners are not called.
  virtual std::expected<void, std::string> deliver(const std::optional<std::string>& window, std::string_view event,
                                                   const Json& payload) = 0;

 private:
  void notify_listeners(std::string_view event, const Json& payload);
  std::mutex listeners_mutex_;
  std::map<ListenerId, std::pair<std::string, std::function<void(const Json&)>>> listeners_;
  ListenerId next_id_ = 1;
};

// Drops every event (used where no window exists).
class NullEventSink final : public EventSink {
 protected:
  std::expected<void, std::string> deliver(const std::optional<std::string>&, std::string_view,
                                           const Json&) override {
    return {};
  }
};

// Keeps every delivered event in order; tests read and wait on it.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::optional<std::string> window;  // empty: sent to all windows
    std::string name;
    Json payload;
  };

  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  // Waits until at least `count` events named `name` have arrived; returns them.
  std::vector<Event> wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;
  void clear();
  // The next event named `name` is not delivered: its emit fails with `error` (a
  // transport that cannot take it). Later events of that name are delivered again.
  void fail_next(std::string name, std::string error);

 protected:
  std::expected<void, std::string> deliver(const std::optional<std::string>& window, std::string_view event,
                                           const Json& payload) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  std::map<std::string, std::string, std::less<>> failures_;  // event name -> error
};

}  // namespace velmora::core
