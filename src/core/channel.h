// Channels between threads: many senders, one receiver, bounded or unbounded.
//
// - `Sender<T>` is copyable; the channel counts live senders. When the last sender is
//   destroyed (or `close()`d), the receiver drains what is queued and then sees the end.
// - `Receiver<T>` is move-only. When it is destroyed, every later send reports
//   `SendError::Closed`, and what was queued is dropped.
// - A bounded channel's `try_send` reports `SendError::Full` instead of waiting; `send`
//   waits for room (optionally bounded by a stop token or a deadline).
// All operations are safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velmora::core {

enum class SendError {
  Closed,     // the receiver is gone (or the channel was closed by it)
  Full,       // bounded channel at capacity (try_send only)
  Cancelled,  // the stop token fired while waiting for room
  TimedOut,   // the deadline passed while waiting for room
};

enum class RecvError {
  Closed,     // every sender is gone and nothing is queued
  TimedOut,   // nothing arrived before the deadline
  Cancelled,  // the stop token fired while waiting
  Empty,      // try_recv only: nothing queued right now, senders still alive
};

const char* to_string(SendError e);
const char* to_string(RecvError e);

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable_any readable;  // data queued or senders gone
  std::condition_variable_any writable;  // room freed or receiver gone
  std::deque<T> queue;
  std::size_t capacity;  // 0 = unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;

  bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity);
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel();

// What is waiting in a channel, seen from a thread other than the receiver's (the
// receiver keeps its own `size`). Copyable; it shows nothing once the receiver is gone.
template <class T>
class QueueWatch {
 public:
  QueueWatch() = default;

  // The values waiting, added up by `measure` under the channel's lock.
  template <class Measure>
  std::size_t total(Measure measure) const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    std::size_t sum = 0;
    for (const T& value : state_->queue) sum += measure(value);
    return sum;
  }

 private:
  friend class Receiver<T>;
  explicit QueueWatch(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      close();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // True when this handle is attached to a channel.
  explicit operator bool() const { return static_cast<bool>(state_); }

  // Queues `value` without waiting. Full or Closed on failure.
  std::expected<void, SendError> try_send(T value) {
    if (!state_) return std::unexpected(SendError::Closed);
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return std::unexpected(SendError::Closed);
    if (state_->full()) return std::unexpected(SendError::Full);
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

  // Queues `value`, waiting for room in a bounded channel until the receiver goes
  // away (Closed) or `stop` fires (Cancelled).
  std::expected<void, SendError> send(T value, std::stop_token stop = {}) {
    if (!state_) return std::unexpected(SendError::Closed);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->receiver_alive || !state_->full(); };
    if (!state_->writable.wait(lock, stop, ready)) return std::unexpected(SendError::Cancelled);
    if (!state_->receiver_alive) return std::unexpected(SendError::Closed);
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

  // As `send`, giving up after `timeout` (TimedOut).
  template <class Rep, class Period>
  std::expected<void, SendError> send_for(T value, std::chrono::duration<Rep, Period> timeout,
                                          std::stop_token stop = {}) {
    if (!state_) return std::unexpected(SendError::Closed);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->receiver_alive || !state_->full(); };
    if (!state_->writable.wait_for(lock, stop, timeout, ready)) {
      return std::unexpected(stop.stop_requested() ? SendError::Cancelled : SendError::TimedOut);
    }
    if (!state_->receiver_alive) return std::unexpected(SendError::Closed);
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Detaches this handle; when it was the last sender, the receiver sees the end.
  void close() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  explicit operator bool() const { return static_cast<bool>(state_); }

  // Waits for the next value. Closed once every sender is gone and the queue is empty;
  // Cancelled when `stop` fires first.
  std::expected<T, RecvError> recv(std::stop_token stop = {}) {
    if (!state_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->queue.empty() || state_->senders == 0; };
    if (!state_->readable.wait(lock, stop, ready)) return std::unexpected(RecvError::Cancelled);
    return take(lock);
  }

  // As `recv`, giving up after `timeout` (TimedOut).
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    if (!state_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->queue.empty() || state_->senders == 0; };
    if (!state_->readable.wait_for(lock, stop, timeout, ready)) {
      return std::unexpected(stop.stop_requested() ? RecvError::Cancelled : RecvError::TimedOut);
    }
    return take(lock);
  }

  // Takes a queued value without waiting (Empty when none, Closed at the end).
  std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Empty);
    }
    return take(lock);
  }

  // Number of values waiting.
  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // A watch on what waits here, for another thread.
  QueueWatch<T> watch() const { return QueueWatch<T>(state_); }

  // Refuses further sends and drops what is queued. Later receives see Closed.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::expected<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::unexpected(RecvError::Closed);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (capacity must be at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velmora::core
