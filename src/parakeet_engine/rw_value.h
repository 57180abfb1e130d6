// A value behind its own read-write lock: many readers or one writer at a time.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velmora::parakeet_engine {

template <class T>
class RwValue {
 public:
  // Shared access while it lives.
  class Read {
   public:
    Read(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };
  // Exclusive access while it lives.
  class Write {
   public:
    Write(std::shared_mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  RwValue() = default;
  explicit RwValue(T value) : value_(std::move(value)) {}
  RwValue(const RwValue&) = delete;
  RwValue& operator=(const RwValue&) = delete;

  Read read() const { return Read(mutex_, value_); }
  Write write() { return Write(mutex_, value_); }
  // A copy taken under the read lock.
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace velmora::parakeet_engine
