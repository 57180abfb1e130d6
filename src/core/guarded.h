// A value behind its own mutual-exclusion lock.
//
// `Guarded<T>` keeps one value and one mutex together so that a field can be read or
// written only while its lock is held. `lock()` hands out an accessor that holds the lock
// for as long as it lives; `get`, `set` and `take` hold it for one copy or move only.
// All members are safe for concurrent use.
#pragma once

#include <mutex>
#include <utility>

namespace velmora::core {

template <class T>
class Guarded {
 public:
  // Holds the lock while it lives; gives access to the value.
  template <class V>
  class Access {
   public:
    Access(std::mutex& mutex, V& value) : lock_(mutex), value_(&value) {}
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    V* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Access<T> lock() { return Access<T>(mutex_, value_); }
  Access<const T> lock() const { return Access<const T>(mutex_, value_); }

  // A copy of the value, taken under the lock.
  T get() const {
    std::lock_guard guard(mutex_);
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
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace velmora::core
