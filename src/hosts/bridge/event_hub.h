// The test bridge's event transport: every event for a window goes into a bounded
// buffer of each event stream that window has open, provided the window may receive
// events at all (the host's rule, given when the hub is made).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"

namespace velmora::platform::bridge {

struct StreamEvent {
  std::string name;
  std::string data;  // the payload as compact JSON
};

// One open event stream of one window. Safe for concurrent use.
class EventSubscription {
 public:
  // `receives`: whether events reach this stream at all.
  EventSubscription(std::string window, std::size_t capacity, bool receives = true);
  const std::string& window() const { return window_; }
  bool receives() const { return receives_; }

  // The next event, waiting at most `timeout`; empty on time-out or once closed.
  std::optional<StreamEvent> next(std::chrono::milliseconds timeout);
  // Wakes a waiting `next`; later events are no longer kept.
  void close();
  bool closed() const;
  std::size_t dropped() const;

  // Adds `event`; a full buffer drops its oldest event first. Returns the number of
  // events dropped so far when this push dropped one, else 0.
  std::size_t push(const StreamEvent& event);

 private:
  const std::string window_;
  const std::size_t capacity_;
  const bool receives_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<StreamEvent> queue_;
  std::size_t dropped_ = 0;
  bool closed_ = false;
};

// Delivers events to the open streams, in emission order for every stream. `deliver`
// never waits for a reader: a slow stream loses its oldest events (with a warning).
class BridgeEventHub final : public core::EventSink {
 public:
  // Whether a window label may receive events; null: every label may.
  using WindowRule = std::function<bool(std::string_view window)>;

  explicit BridgeEventHub(std::size_t per_stream_capacity = 1024, WindowRule may_receive = nullptr);

  // Opens a stream for `window`; it receives events sent from now on to all windows or
  // to `window`, in emission order, when the rule lets `window` receive events (a
  // stream of any other label stays open and gets nothing). Close it (or drop every
  // reference) when the connection ends.
  std::shared_ptr<EventSubscription> subscribe(std::string window);
  // Closes every open stream (at shutdown).
  void close_all();
  std::size_t open_streams() const;

 protected:
  // Never fails: a full stream drops its oldest event instead.
  std::expected<void, std::string> deliver(const std::optional<std::string>& window, std::string_view event,
                                           const core::Json& payload) override;

 private:
  const std::size_t capacity_;
  const WindowRule may_receive_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<EventSubscription>> streams_;
};

}  // namespace velmora::platform::bridge
