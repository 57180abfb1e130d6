// A value behind its own lock.
//
// `Guarded<T>` keeps one value and one mutex together so that a field can be read or
// written only while its lock is held. `lock()` hands out an accessor that holds the lock
// exclusively for as long as it lives; `read()` one that gives const access (under a
// shared lock when the mutex is a `std::shared_mutex`: many readers or one writer at a
// time, see `SharedGuarded`). `get`, `set` and `take` hold the lock for one copy or move
// only. With a timed mutex, `lock_until` gives up at a deadline. All members are safe for
// concurrent use.
#pragma once

#include <chrono>
#include <concepts>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace velmora::core {

template <class T, class Mutex = std::mutex>
class Guarded {
  static constexpr bool kShared = std::same_as<Mutex, std::shared_mutex>;
  using ReadLock = std::conditional_t<kShared, std::shared_lock<Mutex>, std::unique_lock<Mutex>>;

 public:
  // Holds the lock while it lives; gives access to the value.
  template <class V, class Lock = std::unique_lock<Mutex>>
  class Access {
   public:
    Access(Mutex& mutex, V& value) : lock_(mutex), value_(&value) {}
    Access(Lock lock, V& value) : lock_(std::move(lock)), value_(&value) {}
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    Lock lock_;
    V* value_;
  };
  using Reader = Access<const T, ReadLock>;

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Exclusive access.
  Access<T> lock() { return Access<T>(mutex_, value_); }
  Access<const T> lock() const { return Access<const T>(mutex_, value_); }
  // Read-only access; shared with other readers when the mutex allows it.
  Reader read() const { return Reader(mutex_, value_); }

  // Exclusive access when the lock comes free before `deadline` (a timed mutex only);
  // none when it did not.
  template <class Clock, class Duration>
    requires requires(Mutex& m, const std::chrono::time_point<Clock, Duration>& t) { m.try_lock_until(t); }
  std::optional<Access<T>> lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<Mutex> lock(mutex_, deadline);
    if (!lock.owns_lock()) return std::nullopt;
    return Access<T>(std::move(lock), value_);
  }

  // A copy of the value, taken under the (read) lock.
  T get() const {
    ReadLock guard(mutex_);
    return value_;
  }

  // Replaces the value; the old one is destroyed after the lock is released.
  void set(T value) {
    {
      std::lock_guard guard(mutex_);
      std::swap(value_, value);
    }
  }

  // Moves the value out, leaving a default-constructed one in its place.
  T take() {
    std::lock_guard guard(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable Mutex mutex_;
  T value_{};
};

// Many readers or one writer at a time.
template <class T>
using SharedGuarded = Guarded<T, std::shared_mutex>;

}  // namespace velmora::core
