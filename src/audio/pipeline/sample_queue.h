// A first-in first-out queue of samples on a ring buffer: appends at the back, removes
// from the front, keeps its storage (it grows when needed and never shrinks), so a
// steady stream allocates nothing. Not synchronised: one owner.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velmora::audio {

class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity = 0);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return storage_.size(); }

  // Appends `samples` at the back, growing the storage when they do not fit.
  void push_back(std::span<const float> samples);

  // The sample `index` places from the front (index < size()).
  float operator[](std::size_t index) const { return storage_[(head_ + index) % storage_.size()]; }

  // Removes up to `count` samples from the front and appends them to `out`; returns how
  // many were moved.
  std::size_t pop_front_into(std::size_t count, std::vector<float>& out);

  // Removes up to `count` samples from the front.
  void drop_front(std::size_t count);

  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  void grow(std::size_t needed);

  std::vector<float> storage_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace velmora::audio
